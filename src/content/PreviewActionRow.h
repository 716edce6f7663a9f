#pragma once

#include <QWidget>

// The preview footer's row: the file actions on the left and the zoom controls on the right, on one line while
// both fit the width, else on two, the zoom controls below and right-aligned. Either may be hidden.
class PreviewActionRow : public QWidget {
    Q_OBJECT
public:
    PreviewActionRow(QWidget* actions, QWidget* zoom, QWidget* parent = nullptr);

    // Places the two again after one of them (or something in them) was shown or hidden.
    void refresh();
    // Whether the row takes two lines at the current width.
    bool twoLines() const { return twoLines(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kGap = 8;          // least room between the two on one line
    static constexpr int kLineSpacing = 10; // between the two lines

    QSize hintOf(const QWidget* widget) const;
    int oneLineWidth() const;
    bool twoLines(int width) const;
    void place();

    QWidget* m_actions;
    QWidget* m_zoom;
};
