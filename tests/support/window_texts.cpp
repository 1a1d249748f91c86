#include "support/window_texts.h"

#include "language/ui/radio_group.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QRadioButton>
#include <QWidget>

namespace corvalent::test {

namespace {

std::string Nome(const QWidget* w) {
    const QString n = w->objectName();
    return n.isEmpty() ? std::string(w->metaObject()->className()) : n.toStdString();
}

// The text a widget shows on one line; empty when it shows none or wraps it.
QString TestoDiUnaRiga(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->wordWrap() ? QString() : l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    return QString();
}

// The width the widget needs to show its whole text. A push button's size
// hint has a floor of the style's (80 px in most styles) that has nothing to
// do with its text: a "?" button 30 px wide shows its text whole.
int LarghezzaNecessaria(QWidget* w) {
    auto* b = qobject_cast<QPushButton*>(w);
    if (!b) return w->sizeHint().width();
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    if (b->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
    if (b->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (b->isFlat()) opt.features |= QStyleOptionButton::Flat;
    if (b->menu()) opt.features |= QStyleOptionButton::HasMenu;
    const QSize testo = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
    int contenuto = testo.width();
    if (!b->icon().isNull()) contenuto += b->iconSize().width() + 4;
    // Measured around a wide content, the style adds its padding and no floor.
    constexpr int ampio = 10000;
    const int bordi =
        b->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(ampio, testo.height()), b).width() - ampio;
    return contenuto + bordi;
}

// The height the widget needs to show its line whole: the height of the
// text itself, not the style's floor, for the same reason as above.
int AltezzaNecessaria(QWidget* w) {
    if (qobject_cast<QPushButton*>(w)) return w->fontMetrics().height();
    return w->sizeHint().height();
}

}  // namespace

std::vector<std::string> TestiTagliati(QWidget* finestra) {
    if (!finestra->isVisible()) finestra->show();
    QApplication::processEvents();
    std::vector<std::string> tagliati;
    for (QWidget* w : finestra->findChildren<QWidget*>()) {
        // A menu shown over the window: narrower than its widest item needs.
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            if (menu->isVisible() && menu->width() < menu->sizeHint().width())
                tagliati.push_back(Nome(finestra) + "." + Nome(menu) + ": " + std::to_string(menu->width()) +
                                   " px wide, needs " + std::to_string(menu->sizeHint().width()));
            continue;
        }
        if (!w->isVisibleTo(finestra)) continue;
        // A label that wraps its text: as many lines as the text takes at
        // the label's width must fit in its height, or the last ones lose
        // their bottom or are not drawn at all.
        if (auto* l = qobject_cast<QLabel*>(w); l && l->wordWrap() && !l->text().isEmpty()) {
            const int necessaria = l->heightForWidth(l->width());
            if (l->height() < necessaria)
                tagliati.push_back(Nome(finestra) + "." + Nome(l) + " \"" + l->text().toStdString() + "\": " +
                                   std::to_string(l->height()) + " px high, its lines need " +
                                   std::to_string(necessaria));
            continue;
        }
        const QString testo = TestoDiUnaRiga(w);
        if (testo.isEmpty()) continue;
        // Squeezed in height, a text loses the bottom of its letters (the
        // tails of g, p, y) or is drawn over by the widget below it.
        const int altezza = AltezzaNecessaria(w);
        if (w->height() < altezza)
            tagliati.push_back(Nome(finestra) + "." + Nome(w) + " \"" + testo.toStdString() + "\": " +
                               std::to_string(w->height()) + " px high, needs " + std::to_string(altezza));
        const int necessaria = LarghezzaNecessaria(w);
        if (w->width() >= necessaria) continue;
        tagliati.push_back(Nome(finestra) + "." + Nome(w) + " \"" + testo.toStdString() + "\": " +
                           std::to_string(w->width()) + " px wide, needs " + std::to_string(necessaria));
    }
    return tagliati;
}

std::vector<std::string> TestiTagliatiInOgniModo(QWidget* finestra) {
    std::vector<std::string> tagliati = TestiTagliati(finestra);
    for (TRadioGroup* gruppo : finestra->findChildren<TRadioGroup*>()) {
        if (!gruppo->isVisibleTo(finestra) || !gruppo->isEnabled()) continue;
        const QList<QRadioButton*> voci = gruppo->findChildren<QRadioButton*>();
        for (QRadioButton* voce : voci) {
            voce->click();
            for (std::string& t : TestiTagliati(finestra))
                tagliati.push_back(t + " (with \"" + voce->text().toStdString() + "\" picked)");
        }
    }
    return tagliati;
}

}  // namespace corvalent::test
