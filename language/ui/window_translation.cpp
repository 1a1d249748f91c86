/*
 * Translates a window's texts in place. TraduciForm walks each named descendant and, for each
 * logical text (Caption, Hint, Title, Filter), finds the Qt property this kind of component holds
 * it in. It passes the dotted key and the current text to TestoOriginale, then writes the
 * translation of the result back. Keys join window name, component name and text name with dots,
 * e.g. "Main.btnOK.Caption". Radio groups add ".Items" plus index, and tree views add ".Col" plus
 * index.
 */
#include "language/ui/window_translation.h"

#include "language/originals.h"
#include "language/translate.h"
#include "language/ui/radio_group.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QWidget>

namespace corvalent {

namespace {

QString T(const QString& s) { return QString::fromStdString(Traduci(s.toStdString())); }

QString Originale(const QString& chiave, const QString& corrente) {
    return QString::fromStdString(TestoOriginale(chiave.toStdString(), corrente.toStdString()));
}

// The Qt property that holds a logical text of this kind of component
// (empty: the component has no such text).
const char* ProprietaQt(QObject* c, const QString& proprieta) {
    auto* w = qobject_cast<QWidget*>(c);
    if (proprieta == "Caption") {
        // A file dialog is a window and would match the isWindow test below, so it is excluded
        // first; its title comes through "Title".
        if (qobject_cast<QFileDialog*>(c)) return nullptr;  // its title is "Title"
        if (w && w->isWindow()) return "windowTitle";
        if (qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c) || qobject_cast<QAction*>(c))
            return "text";
        if (qobject_cast<QGroupBox*>(c) || qobject_cast<QMenu*>(c)) return "title";
        return nullptr;
    }
    if (proprieta == "Hint") return (w || qobject_cast<QAction*>(c)) ? "toolTip" : nullptr;
    if (proprieta == "Title") return qobject_cast<QFileDialog*>(c) ? "windowTitle" : nullptr;
    // A dynamic property; TraduciProprieta also hands the translated filter to setNameFilter.
    if (proprieta == "Filter") return qobject_cast<QFileDialog*>(c) ? "corvalentFiltro" : nullptr;
    return nullptr;
}

bool Componente(QObject* o) {
    const QString nome = o->objectName();
    // Leaves out unnamed objects, Qt's internal "qt_" children and any object flagged nonTradurre.
    return !nome.isEmpty() && !nome.startsWith("qt_") && !o->property("nonTradurre").toBool();
}

}  // namespace

QString FiltroQt(const QString& filtro) {
    const QStringList parti = filtro.split('|');
    QStringList out;
    // E.g. "Archivi zip|*.zip|Tutti i file|*" gives "Archivi zip (*.zip);;Tutti i file (*)". A ';'
    // between patterns becomes a space, and a trailing description without patterns is dropped.
    for (int i = 0; i + 1 < parti.size(); i += 2) out << parti[i] + " (" + QString(parti[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

void TraduciProprieta(QObject* componente, const QString& prefisso, const QString& proprieta) {
    const char* nome = ProprietaQt(componente, proprieta);
    if (!nome) return;
    const QString chiave = prefisso + "." + proprieta;
    const QString ricordato = Originale(chiave, componente->property(nome).toString());
    // An empty text is left as it is rather than replaced by the translation of "".
    if (ricordato.isEmpty()) return;
    const QString tradotto = T(ricordato);
    componente->setProperty(nome, tradotto);
    if (auto* dialogo = qobject_cast<QFileDialog*>(componente); dialogo && proprieta == "Filter")
        dialogo->setNameFilter(FiltroQt(tradotto));
}

void TraduciVoci(QStringList& voci, const QString& prefisso) {
    for (int i = 0; i < voci.size(); ++i)
        voci[i] = T(Originale(prefisso + ".Items" + QString::number(i), voci[i]));
}

void TraduciForm(QWidget* finestra) {
    const QString nomeFinestra = finestra->objectName();
    TraduciProprieta(finestra, nomeFinestra, "Caption");
    for (QObject* c : finestra->findChildren<QObject*>()) {
        if (!Componente(c)) continue;
        const QString prefisso = nomeFinestra + "." + c->objectName();
        for (const char* p : {"Caption", "Hint", "Title", "Filter"}) TraduciProprieta(c, prefisso, p);
        if (auto* gruppo = qobject_cast<TRadioGroup*>(c)) {
            // The index is read before the captions change and set again after, so the selection
            // survives; -1 leaves no item checked.
            const int scelto = gruppo->itemIndex();
            QStringList voci = gruppo->items();
            TraduciVoci(voci, prefisso);
            for (int i = 0; i < voci.size(); ++i) gruppo->setItemText(i, voci[i]);
            gruppo->setItemIndex(scelto);
        } else if (auto* vista = qobject_cast<QTreeWidget*>(c)) {
            // The header item holds the column captions, with keys numbered from 0.
            QTreeWidgetItem* intestazione = vista->headerItem();
            for (int j = 0; j < vista->columnCount(); ++j)
                intestazione->setText(
                    j, T(Originale(prefisso + ".Col" + QString::number(j), intestazione->text(j))));
        }
    }
}

}  // namespace corvalent
