#pragma once

#include "ui/BusyIndicator.h"
#include "ui/ClampedText.h"
#include "ui/IslandButton.h"
#include "ui/PlainLabel.h"
#include "ui/TextColors.h"

#include <QLabel>
#include <QList>
#include <QPair>
#include <QTimer>

#include <functional>

class QBoxLayout;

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

// Removes every item of a layout and deletes its widgets later (one of them may be handling an event).
void clearLayout(QBoxLayout* layout);
