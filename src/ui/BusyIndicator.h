#pragma once

#include <QTimer>
#include <QWidget>

// A small spinning arc in the secondary text colour while something is under way. It is named for
// assistive technology by what it waits for, and runs its timer only while it is shown.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    BusyIndicator(int side, const QString& accessibleName, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_side, m_side}; }
    bool turning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    QTimer m_timer;
    int m_step = 0;
};
