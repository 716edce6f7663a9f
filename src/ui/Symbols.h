#pragma once

#include "ui/MarluneAppearance.h"
#include "ui/TextColors.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <optional>

// The named colours the views use (the desktop has none of its own for them), per colour scheme.
enum class SystemColor { Blue, Teal, Orange, Red, Yellow, Green, Mint };
QColor systemColor(SystemColor color, ColorScheme scheme);

// A symbol of resources/icons (by name, without ".svg") drawn in a colour: the icons are black masks.
QPixmap symbolPixmap(const QString& name, qreal side, const QColor& color, qreal devicePixelRatio);

// One symbol, centred in the widget, side pixels large; its colour a fixed one or, without, the secondary
// text colour (or the text colour with primary). It only decorates: it takes no clicks.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, qreal side, QWidget* parent = nullptr);

    QString symbol() const { return m_name; }
    void setSymbol(const QString& name);
    void setColor(std::optional<QColor> color);
    void setPrimary(bool primary);
    QColor color() const;
    qreal side() const { return m_side; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_name;
    qreal m_side;
    std::optional<QColor> m_color;
    bool m_primary = false;
};
