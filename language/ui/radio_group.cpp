#include "language/ui/radio_group.h"

#include <QAbstractButton>
#include <QRadioButton>

namespace corvalent {

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), FGruppo(new QButtonGroup(this)), FLayout(new QVBoxLayout(this)) {
    FGruppo->setExclusive(true);
    // The groups are laid out at fixed sizes, with about a line of text per
    // item below the caption. The style's margins and spacing would squeeze
    // the items below the height of their text, cutting the tails of g, p
    // and y; the items share the space evenly instead, as in a plain list.
    FLayout->setContentsMargins(8, 0, 8, 0);
    FLayout->setSpacing(0);
    connect(FGruppo, &QButtonGroup::idClicked, this, &TRadioGroup::itemClicked);
}

QStringList TRadioGroup::items() const {
    QStringList out;
    for (auto* b : FGruppo->buttons()) out << b->text();
    return out;
}

void TRadioGroup::setItems(const QStringList& items) {
    for (auto* b : FGruppo->buttons()) {
        FGruppo->removeButton(b);
        delete b;
    }
    // A new widget joins the end of the window's tab order; the items belong
    // where the group stands in it. setTabOrder ignores a widget that takes
    // no focus, so the group takes it while its items are placed.
    const Qt::FocusPolicy politica = focusPolicy();
    setFocusPolicy(Qt::TabFocus);
    QWidget* precedente = this;
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        FGruppo->addButton(b, i);
        FLayout->addWidget(b);
        QWidget::setTabOrder(precedente, b);
        precedente = b;
    }
    setFocusPolicy(politica);
}

void TRadioGroup::setItemText(int index, const QString& text) {
    if (auto* b = FGruppo->button(index)) b->setText(text);
}

int TRadioGroup::itemIndex() const { return FGruppo->checkedId(); }

void TRadioGroup::setItemIndex(int index) {
    if (auto* b = FGruppo->button(index)) {
        b->setChecked(true);
    } else if (auto* attuale = FGruppo->checkedButton()) {
        FGruppo->setExclusive(false);
        attuale->setChecked(false);
        FGruppo->setExclusive(true);
    }
}

}  // namespace corvalent
