// Translation of a whole window from its Italian design texts.
//
// The components of a window are its named descendants (Qt's own internal
// children, named "qt_..." or unnamed, are not components). A component can
// opt out with the dynamic property "nonTradurre" set to true. Each component
// has up to four translatable texts, in this order: Caption (a window's or
// dialog's title, a label's or button's or action's text, a group box's or
// menu's title), Hint (the tool tip), Title and Filter (file dialogs).
// Radio groups have their items, tree views the captions of their columns.
#pragma once

#include <QString>
#include <QStringList>

class QObject;
class QWidget;

namespace corvalent {

void TraduciForm(QWidget* finestra);

// Translates one text property ("Caption", "Hint", "Title", "Filter") when
// the component has it; the key is prefisso + "." + proprieta.
void TraduciProprieta(QObject* componente, const QString& prefisso, const QString& proprieta);

// Translates every item; the keys are prefisso + ".Items" + index.
void TraduciVoci(QStringList& voci, const QString& prefisso);

// "Archivi zip|*.zip|Tutti i file|*" in the form Qt's file dialogs take.
QString FiltroQt(const QString& filtro);

}  // namespace corvalent
