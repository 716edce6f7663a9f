#pragma once

#include <QComboBox>

// A picker whose chosen entry, when longer than the picker is wide, is cut at its end with an ellipsis (not
// clipped mid-letter) and shown whole as the picker's tool tip. The open list shows every entry as it is.
class ElidedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidedComboBox(QWidget* parent = nullptr);

    // The chosen entry's text as drawn.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void followChoice();
};
