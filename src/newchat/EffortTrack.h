#pragma once

// The slider of the effort picker: one stop per supported effort level, custom-painted, 28 px high and as wide
// as its container. Dragging previews the level under the pointer and commits the one where it ends (a click
// is a drag of no length); the arrow keys and the accessibility increment and decrement step one level and
// commit at once. It is one accessibility element (a slider named "思考强度" whose value is the title of the
// selected level). As a slider its value is the selected level's index (the first when none is selected); the
// owner sets the selection, the track only asks for levels (preview, commit).

#include <QAbstractSlider>
#include <QStringList>

#include <optional>

class QVariantAnimation;

class EffortTrack : public QAbstractSlider {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;
    static constexpr qreal kInset = 14; // free at each end: stop k is centred at kInset + k × step

    explicit EffortTrack(QWidget* parent = nullptr);

    void setLevels(const QStringList& levels);
    const QStringList& levels() const { return m_levels; }
    void setSelected(const std::optional<QString>& selected);
    const std::optional<QString>& selected() const { return m_selected; }

    // The level index under x (track coordinates) on a track of width with count levels.
    static int index(qreal x, qreal width, int count);
    // Distance between two stops on a track of width with count levels.
    static qreal step(qreal width, int count);
    // Steps the selection by delta (+1 or -1), clamped to the levels, and commits that level.
    void adjust(int delta);
    // The accessibility value: the title of the selected level.
    QString valueText() const;
    // The knob is still moving to the selected level.
    bool animating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void preview(const QString& effort);
    void commit(const QString& effort);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The wheel scrolls what the track sits in; it never changes the level.
    void wheelEvent(QWheelEvent* event) override;

private:
    int selectedIndex() const;
    QString levelAt(qreal x) const;
    void dragTo(qreal x);

    QStringList m_levels;
    std::optional<QString> m_selected;
    // Where the knob is drawn, in levels; it follows the selection with a short spring-like ease.
    qreal m_knob = 0;
    QVariantAnimation* m_motion = nullptr;
    bool m_dragging = false;
};
