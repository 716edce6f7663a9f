#include "content/ResultPreviewPanel.h"

#include "platform/WindowFocus.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "ui/ReadingOrder.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWindow>

ResultPreviewPanel::ResultPreviewPanel(WindowTraits& traits, WindowShape& shape, WindowFocus& focus,
                                       QWidget* parent)
    : QWidget(parent), m_traits(traits), m_focus(focus) {
    setObjectName(QStringLiteral("result-preview"));
    // Focus only when asked for: the focus service switches this off and on.
    setWindowFlags(traits.floatingFlags() | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    shape.clipToDrawing(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    (new QVBoxLayout(this))->setContentsMargins(0, 0, 0, 0);
}

ResultPreviewPanel::~ResultPreviewPanel() = default;

void ResultPreviewPanel::dragIsland(QPointF globalPosition, QWidget* window) {
    if (auto* target = dynamic_cast<IslandDragWindow*>(m_dragTarget.data()))
        target->dragIsland(globalPosition, window);
}

void ResultPreviewPanel::setContentView(QWidget* view) {
    if (m_content && m_content != view) {
        // Later, not now: the view may be the one whose button closed the preview.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = view;
    if (view)
        layout()->addWidget(view);
}

void ResultPreviewPanel::orderFront(bool activate) {
    show();
    raise();
    if (activate)
        m_focus.takeFocus(this);
}

void ResultPreviewPanel::orderOut() {
    if (!isVisible())
        return;
    m_focus.returnFocus(this);
    hide();
}

void ResultPreviewPanel::showEvent(QShowEvent* event) {
    // Above, on every desktop, no taskbar entry: set while the native window is not mapped yet (window
    // managers drop these hints when a window is withdrawn, so at every show).
    m_traits.prepare(this, false);
    QWidget::showEvent(event);
    // A press anywhere in the window, before the widget under it takes it.
    if (QWindow* window = windowHandle()) {
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
}

bool ResultPreviewPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched == windowHandle() && !isActiveWindow())
        m_focus.takeFocus(this);
    return QWidget::eventFilter(watched, event);
}

bool ResultPreviewPanel::focusNextPrevChild(bool next) {
    return ReadingOrder::moveFocus(this, next) || QWidget::focusNextPrevChild(next);
}
