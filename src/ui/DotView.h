#pragma once

#include <QColor>
#include <QWidget>

// A filled circle that takes no clicks: the unread marks.
class DotView : public QWidget {
    Q_OBJECT
public:
    DotView(const QColor& color, int side, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
