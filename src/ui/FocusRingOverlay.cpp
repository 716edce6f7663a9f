/*
 * Watches the focus events of the whole application and lays a Ring widget over a control inside
 * m_root that the keyboard reached. m_control is the last such control to take the focus,
 * m_keyboard whether its ring is due, and m_ring the ring while there is one. Both pointers are
 * QPointers, so a destroyed control, which takes its child ring along, leaves them null. The
 * filter returns false throughout, so each event still reaches its receiver.
 */
#include "ui/FocusRingOverlay.h"

#include "ui/FocusRing.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace {

// Lies over the control, takes no input, and draws the ring.
class Ring : public QWidget {
public:
    explicit Ring(QWidget* control) : QWidget(control) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(control->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        FocusRing::paint(painter, QRectF(rect()), 5, palette().color(QPalette::Highlight));
    }
};

} // namespace

FocusRingOverlay::FocusRingOverlay(QWidget* root) : QObject(root), m_root(root) {
    // Focus events go to the control alone, never up to the window: they are seen on their way.
    qApp->installEventFilter(this);
}

FocusRingOverlay::~FocusRingOverlay() {
    if (qApp)
        qApp->removeEventFilter(this);
    // The ring belongs to the control, which may outlive this object.
    delete m_ring;
}

QWidget* FocusRingOverlay::ringed() const {
    // m_control stays set after the focus has left, so only the ring itself tells.
    return m_ring ? m_control.data() : nullptr;
}

bool FocusRingOverlay::ringsFor(const QWidget* control) {
    return qobject_cast<const QPushButton*>(control) || qobject_cast<const QToolButton*>(control) ||
           qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control) ||
           qobject_cast<const QComboBox*>(control) || qobject_cast<const QLineEdit*>(control) ||
           qobject_cast<const QAbstractSpinBox*>(control) ||
           qobject_cast<const QAbstractScrollArea*>(control);
}

bool FocusRingOverlay::inside(const QWidget* widget) const {
    // Bounded: a chain of parents is short.
    for (int depth = 0; widget && depth < 64; ++depth, widget = widget->parentWidget())
        if (widget == m_root)
            return true;
    return false;
}

bool FocusRingOverlay::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !inside(widget) || !ringsFor(widget)) {
            // Focus events for objects that are no widgets, such as a QWindow, pass here too and
            // must leave the state alone.
            if (widget && widget != m_control)
                clear();
            break;
        }
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // The old state counts for the same control only. A button ringed by Tab keeps m_keyboard
        // while another window is active and is ringed again on return; a different control
        // focused for that reason is not.
        m_keyboard = FocusRing::shownAfterFocusIn(reason, widget == m_control && m_keyboard);
        m_control = widget;
        if (m_keyboard)
            ring(widget);
        else
            delete m_ring;
        break;
    }
    case QEvent::FocusOut:
        if (watched == m_control) {
            m_keyboard =
                FocusRing::shownAfterFocusOut(static_cast<QFocusEvent*>(event)->reason(), m_keyboard);
            if (!m_keyboard)
                delete m_ring;
        }
        break;
    case QEvent::Resize:
        // No layout holds the ring, so it has to follow the control's size by hand.
        if (watched == m_control && m_ring)
            m_ring->setGeometry(m_control->rect());
        break;
    case QEvent::ChildAdded:
        // A child the control adds later (a text field's view) would cover the ring.
        if (watched == m_control && m_ring)
            QMetaObject::invokeMethod(
                m_ring, [ring = m_ring] { ring ? ring->raise() : void(); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

void FocusRingOverlay::ring(QWidget* control) {
    // A ring already on this control is reused; one on another control is replaced, since it is
    // drawn as that control's child.
    if (!m_ring || m_ring->parentWidget() != control) {
        delete m_ring;
        m_ring = new Ring(control);
    }
    m_ring->setGeometry(control->rect());
    m_ring->raise();
    m_ring->show();
}

void FocusRingOverlay::clear() {
    // Deleting also nulls the QPointer, so a second delete does nothing.
    delete m_ring;
    m_control = nullptr;
    m_keyboard = false;
}
