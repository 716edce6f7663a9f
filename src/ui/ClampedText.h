#pragma once

#include <QWidget>

// Text on at most maxLines lines, wrapped at words (line feeds kept), the last line cut at the end when the
// text does not fit; always plain text. Its height follows its width.
class ClampedText : public QWidget {
    Q_OBJECT
public:
    explicit ClampedText(int maxLines = 1, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setMaxLines(int lines);
    // The lines as drawn at the current width.
    QStringList shownLines() const { return lines(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList lines(int width) const;

    QString m_text;
    int m_maxLines;
};
