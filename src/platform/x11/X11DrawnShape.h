#pragma once

#include "platform/QueuedOnce.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegion>

#include <optional>

class X11CompositorWatch;
class QWidget;
class QWindow;

// Cuts a translucent top-level window to the pixels it draws while no compositing manager runs: without one
// the X server shows a translucent pixel as its colour over black, so the window's transparent corners and gaps
// would be black. The cut is the window's bounding region (X Shape extension), taken from the window's own
// backing store after each repaint (and from a rendering just before the window maps, so it never shows
// uncut); while a compositor runs the window is whole, its soft edges blended. A repaint re-reads only what it
// repainted (a caret's blink reads the caret's few pixels, and unites and sends nothing when they are drawn as
// before); the whole picture is read again when the window's size or its opaque children change. What the opaque
// children cover is worked out again only after a widget of the window showed, hid, moved, resized, came, went or
// changed its palette (every widget of the window is watched for it), and native children (drawn by themselves,
// always in the cut) are searched for only when one comes or goes: a caret's blink walks no widgets. Lives as
// the window's child. Main thread only.
class X11DrawnShape : public QObject {
    Q_OBJECT
public:
    X11DrawnShape(QWidget* window, X11CompositorWatch& compositor);

    // The window's follower, when it has one.
    static X11DrawnShape* of(const QWidget* window);

    // A managed window's frame is cut to its input region too (some window managers' frames take the clicks
    // the window lets through): the bounding region never reaches beyond limit (device pixels; none: no
    // limit).
    void setLimit(const std::optional<QRegion>& limit);
    // Whether the window is cut now (no compositor runs).
    bool cutting() const { return m_sent.has_value(); }
    // The cut as it is, dy lower (device pixels): where the server moved the window's picture by as much.
    void shift(int dy);
    // Cuts the window at once to a rendering of it at its present size: before it is drawn there, so that
    // the picture drawn is not cut to the old size's drawing.
    void cutToRendering() { applyRendering(); }
    // The bounding region last given to the server (device pixels); none while the window is whole.
    const std::optional<QRegion>& bounding() const { return m_sent; }

    // How often the whole backing store was read for the cut, how often the window's widgets were searched for
    // native children, and how often for what opaque children cover.
    quint64 fullReads() const { return m_fullReads; }
    quint64 nativeSearches() const { return m_nativeSearches; }
    quint64 opaqueSearches() const { return m_opaqueSearches; }

    // The pixels of an image drawn at least half opaque, in the image's pixels (of area only, when given).
    static QRegion drawnRegion(const QImage& image, const std::optional<QRect>& area = std::nullopt);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchHandle();
    // Watches widget and the widgets below it for what changes the opaque children's region.
    void watchWidgets(QWidget* widget);
    void schedule();
    // After a repaint: the drawn pixels of the backing store (none while it holds no picture of the window).
    void apply();
    // Before the window maps: its rendering.
    void applyRendering();
    void use(const std::optional<QRegion>& drawn);
    // The native children's rectangles (device pixels), from the children known (searched for when unknown).
    QRegion nativeChildren();
    void findNativeChildren();
    // What the window's children paint over whole (the window gets no paint event for it), in its coordinates:
    // as last worked out, unless a widget changed since.
    QRegion opaqueChildren();
    QRegion opaqueChildren(const QWidget* parent) const;
    // Forgets the drawing read: the next cut reads the whole picture.
    void forgetDrawn();
    QSize deviceSize() const;
    void send(const std::optional<QRegion>& region);

    QWidget* m_window;
    X11CompositorWatch& m_compositor;
    QPointer<QWindow> m_handle;
    std::optional<QRegion> m_limit;
    std::optional<QRegion> m_sent;
    quintptr m_sentTo = 0;
    // Once the event that repaints has been handled.
    QueuedOnce m_apply{this, [this] { apply(); }};
    // The drawn pixels of the backing store as last read (device pixels), the picture's size then, and the
    // opaque children's region then (the window's coordinates).
    std::optional<QRegion> m_drawn;
    QSize m_drawnSize;
    QRegion m_drawnOpaque;
    // What the window repainted since (its coordinates).
    QRegion m_repainted;
    // What opaque children cover anew since the last whole read, maybe not painted into the store yet, and
    // whether a repaint has run since that read (its coordinates).
    QRegion m_unpainted;
    bool m_synced = false;
    quint64 m_fullReads = 0;
    // The native children as last searched for; none: search again (one came or went, or the handle changed).
    std::optional<QList<QPointer<QWidget>>> m_natives;
    quint64 m_nativeSearches = 0;
    // What the cut last sent was made of: a repaint that changes none of it sends nothing and unites nothing.
    quint64 m_drawnVersion = 0;
    quint64 m_usedVersion = 0;
    QRegion m_usedNative;
    // What the opaque children cover as last worked out; none: work it out again.
    std::optional<QRegion> m_opaque;
    quint64 m_opaqueSearches = 0;
    std::optional<QRegion> m_usedLimit;
};
