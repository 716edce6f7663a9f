#pragma once

#include <QLabel>

// Secondary text on a label of its own: the primary text colour faded, following palette changes (an
// appearance switch); always plain text.
class SecondaryLabel : public QLabel {
    Q_OBJECT
public:
    explicit SecondaryLabel(const QString& text = {}, QWidget* parent = nullptr);
};
