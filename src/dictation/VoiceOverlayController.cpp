#include "dictation/VoiceOverlayController.h"

#include "dictation/VoiceController.h"
#include "dictation/VoicePanel.h"
#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/ScreenModel.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "speech/VoiceLocal.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/PassiveNoticePanel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

VoicePanelShown VoicePanelShown::of(const VoiceController& voice, const VoiceLocal& local,
                                    const Defaults& defaults) {
    VoicePanelShown shown;
    shown.phase = voice.phase();
    shown.text = voice.text().isEmpty() ? voice.messageText().displayString() : voice.text();
    shown.candidates = !local.candidates().isEmpty();
    shown.largeFont = Setting::largeIslandFont.value(defaults);
    shown.recognised = !voice.text().isEmpty();
    shown.actions = shown.recognised || voice.canUseRawOnce() || voice.offersSettings();
    return shown;
}

VoiceOverlayController::VoiceOverlayController(Services services, QObject* parent)
    : QObject(parent), m_services(services) {
    m_panel = new PassiveNoticePanel(services.traits, services.traits.floatingFlags());
    m_panel->setObjectName(QStringLiteral("voice-overlay"));
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    services.shape.clipToDrawing(m_panel);
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The frame is the size function's alone: the content's minimum must not grow the window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_content = new VoicePanel(services.voice, &services.local, &services.defaults, services.motion, m_panel);
    layout->addWidget(m_content);

    // Each change re-runs the placement; the panel appears with the first one.
    connect(&services.defaults, &Defaults::changed, this, &VoiceOverlayController::update);
    connect(&services.voice, &VoiceController::changed, this, &VoiceOverlayController::update);
    connect(&services.local, &VoiceLocal::candidatesChanged, this, &VoiceOverlayController::update);
    connect(&services.screens, &ScreenModel::screensChanged, this, &VoiceOverlayController::update);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &VoiceOverlayController::activeWindowChanged);
    activeWindowChanged();
}

void VoiceOverlayController::activeWindowChanged() {
    QWidget* active = QApplication::activeWindow();
    if (active == m_panel)
        active = nullptr;
    if (active == m_active)
        return;
    if (m_active)
        m_active->removeEventFilter(this);
    m_active = active;
    if (active)
        active->installEventFilter(this);
    if (m_services.voice.visible())
        update();
}

bool VoiceOverlayController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_active && m_services.voice.visible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Hide))
        update();
    return false;
}

std::optional<QRect> VoiceOverlayController::beside(const QRect& usual, const QRect& window,
                                                    const QRect& visible) {
    constexpr int kGap = 12;
    if (!usual.intersects(window))
        return usual;
    const QSize size = usual.size();
    const QRect candidates[] = {
        QRect(QPoint(usual.x(), window.bottom() + 1 + kGap), size),
        QRect(QPoint(usual.x(), window.top() - kGap - size.height()), size),
        QRect(QPoint(window.right() + 1 + kGap, usual.y()), size),
        QRect(QPoint(window.left() - kGap - size.width(), usual.y()), size),
    };
    for (const QRect& candidate : candidates)
        if (visible.contains(candidate) && !candidate.intersects(window))
            return candidate;
    return std::nullopt;
}

VoiceOverlayController::~VoiceOverlayController() {
    delete m_panel;
}

void VoiceOverlayController::hide() {
    m_panel->hide();
    m_screenID.reset();
    m_resultPlaced = false;
}

void VoiceOverlayController::update() {
    if (!m_services.voice.visible() ||
        Setting::windowMode.value(m_services.defaults) == Setting::kFloatingWindowMode) {
        hide();
        return;
    }
    const QList<ScreenInfo> screens = m_services.screens.screens();
    const ScreenInfo* screen = nullptr;
    if (m_screenID)
        for (const ScreenInfo& candidate : screens)
            if (candidate.displayID == *m_screenID) {
                screen = &candidate;
                break;
            }
    if (!screen) {
        const QPointF mouse = m_services.pointer.pointer().position;
        for (const ScreenInfo& candidate : screens)
            if (candidate.frame.contains(mouse)) {
                screen = &candidate;
                break;
            }
        if (!screen && !screens.isEmpty())
            screen = &screens.first();
    }
    if (!screen)
        return;
    m_screenID = screen->displayID;

    const QRectF visible = screen->visibleFrame;
    const QSizeF size = VoiceOverlayController::size(
        VoicePanelShown::of(m_services.voice, m_services.local, m_services.defaults), visible.width() - 24);
    // Its bottom edge kBottomGap above the visible frame's.
    const QRectF frame(visible.center().x() - size.width() / 2, visible.bottom() - kBottomGap - size.height(),
                       size.width(), size.height());
    QRect rect(int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
               int(std::lround(frame.height())));
    const bool result = m_services.voice.phase() == VoicePhase::Result;
    // A waiting result shown is one the user may be about to click: it stays where it is (its bottom edge, its
    // side), whichever window becomes active, while that place is on the screen.
    if (result && m_resultPlaced && m_panel->isVisible()) {
        const QRect here = m_panel->geometry();
        const QRect kept(QPoint(here.x(), here.bottom() + 1 - rect.height()), rect.size());
        if (visible.toRect().contains(kept))
            rect = kept;
    }
    // A waiting result does not cover the window of this application the user is in.
    if (result && m_active && m_active->isVisible()) {
        const std::optional<QRect> aside = beside(rect, m_active->frameGeometry(), visible.toRect());
        if (!aside) {
            hide();
            return;
        }
        rect = *aside;
    }
    m_resultPlaced = result;
    if (m_panel->geometry() != rect) {
        if (m_panel->isVisible()) {
            m_services.shape.setGeometryKeepingPicture(m_panel, rect);
            redrawNow();
        } else {
            m_panel->setGeometry(rect);
        }
    }
    if (!m_panel->isVisible()) {
        // The panel grows upwards from its bottom edge: X keeps its picture there until it is drawn anew.
        m_services.shape.keepPictureOnResize(m_panel, Qt::BottomEdge);
        m_panel->show();
    }
}

void VoiceOverlayController::redrawNow() {
    // X resizes the window at once and keeps its old picture (at the bottom, where the panel stays) until the
    // posted repaint comes, and a compositor may show that meanwhile. So the content is laid out and drawn at
    // the new size right away, in the same batch of requests as the resize.
    QCoreApplication::sendPostedEvents(m_panel, QEvent::LayoutRequest);
    const QList<QWidget*> children = m_panel->findChildren<QWidget*>();
    for (QWidget* child : children)
        QCoreApplication::sendPostedEvents(child, QEvent::LayoutRequest);
    // Without a compositor the window is cut to what it draws: cut to the new drawing first, or the part of it
    // beyond the old cut would be drawn outside the window and lost until the server asks for it again.
    m_services.shape.clipToDrawing(m_panel);
    m_panel->repaint();
}

QSizeF VoiceOverlayController::size(const VoicePanelShown& shown, double availableWidth) {
    const QFont font = marluneFont(shown.largeFont ? 15 : 14);
    const double width = std::min(availableWidth, kMaxWidth);
    // A frame narrower than the margins wraps at every break.
    const QRectF wrap(0, 0, std::max(width - 28, 0.0), 1000);
    const double measured =
        QFontMetricsF(font)
            .boundingRect(wrap, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, shown.text)
            .height();
    const bool result = shown.phase == VoicePhase::Result;
    const double block = std::clamp(std::ceil(measured * 1.3), 24.0, result ? 180.0 : 80.0);
    double height = block + 62;
    // A recognised text has its message line and actions under it; a refusal or failure is its one message,
    // with at most a row of buttons (the way forward) under it.
    if (result && shown.recognised)
        height += 100;
    else if (result && shown.actions)
        height += kActionRow;
    if (shown.candidates)
        height += 36;
    return {width, height};
}

QSizeF VoiceOverlayController::size(const VoiceController& voice, const VoiceLocal& local,
                                    const Defaults& defaults, double availableWidth) {
    return size(VoicePanelShown::of(voice, local, defaults), availableWidth);
}
