#pragma once

#include "ui/IslandButton.h"
#include "ui/TextColors.h"

#include <QLabel>
#include <QList>
#include <QPair>
#include <QTimer>

#include <functional>

class QBoxLayout;

// Texts from outside are shown as plain text, never guessed to be rich text.
QLabel* plainLabel(QWidget* parent = nullptr, const QString& text = QString());
// A label on one line cut at the end to its width.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full;
};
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

// A small spinning arc while something is read; it runs no timer while hidden.
class IslandProgress : public QWidget {
    Q_OBJECT
public:
    explicit IslandProgress(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_step = 0;
};

// Removes every item of a layout and deletes its widgets later (one of them may be handling an event).
void clearLayout(QBoxLayout* layout);
