#pragma once

#include <QFont>
#include <QLabel>

// A label on one line that is never cut: when its text is wider than its room, it is drawn in a smaller font
// until it fits (down to kSmallestPixelSize, where a text too long for any room would still be cut).
class FittedLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int kSmallestPixelSize = 7;

    explicit FittedLabel(const QFont& font, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QFont m_base;
};
