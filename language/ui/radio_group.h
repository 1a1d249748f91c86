// A captioned group of radio buttons with a list of items and the index of
// the selected one (-1: none).
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>
#include <QVBoxLayout>

namespace corvalent {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList items() const;
    // Rebuilds the buttons; the selection is cleared.
    void setItems(const QStringList& items);
    // Changes the captions in place, keeping the selection.
    void setItemText(int index, const QString& text);

    int itemIndex() const;
    // Selects from code; does not emit itemClicked.
    void setItemIndex(int index);

signals:
    // The user picked an item.
    void itemClicked(int index);

private:
    QButtonGroup* FGruppo;
    QVBoxLayout* FLayout;
};

}  // namespace corvalent
