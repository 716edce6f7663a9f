#pragma once

// Small pieces the composer and the effort control share: plain-text labels in the primary or secondary
// style, icons in a colour, and a small busy indicator.

#include <QLabel>
#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace newchatviews {

// A label that never interprets its text as rich text (outside texts are shown as they are).
QLabel* plainLabel(const QString& text, QWidget* parent);

} // namespace newchatviews

// Secondary text: the primary text colour faded, following palette changes (appearance switches).
class SecondaryLabel : public QLabel {
    Q_OBJECT
public:
    explicit SecondaryLabel(const QString& text = {}, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void fade();
    bool m_fading = false;
};

// An icon of resources/icons in the text colour (or the secondary colour), redrawn on palette changes.
class IconLabel : public QLabel {
    Q_OBJECT
public:
    IconLabel(const QString& icon, int side, bool secondary, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    QString m_icon;
    int m_side;
    bool m_secondary;
};

// A small spinning arc; it turns only while it is visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int side, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(m_side, m_side); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    qreal m_angle = 0;
    QVariantAnimation* m_turn = nullptr;
};
