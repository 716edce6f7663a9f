#pragma once

#include "dictation/VoicePhase.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class Defaults;
class GlobalPointerMonitor;
class MotionPreference;
class PassiveNoticePanel;
class ScreenModel;
class VoiceController;
class VoiceLocal;
class VoicePanel;
class WindowShape;
class WindowTraits;

// What the panel's size depends on: the phase, the text the text area shows (the live or final text, else the
// status message), whether the new-term row shows and which font size the user chose; in the result, whether
// that text is what was recognised (it then has the message line and the actions under it) and, when it is only
// a message (a refusal or failure), whether an action such as the voice settings shows under it.
struct VoicePanelShown {
    VoicePhase phase = VoicePhase::Idle;
    QString text;
    bool candidates = false;
    bool largeFont = true;
    bool recognised = true;
    bool actions = true;

    static VoicePanelShown of(const VoiceController& voice, const VoiceLocal& local,
                              const Defaults& defaults);
};

// The dictation overlay: a small panel floating at the bottom centre of the screen the user works on, showing
// the voice panel while a dictation is under way and while its result waits (in island mode; the floating
// island shows the voice panel itself). It never takes focus, so a click on it leaves the fill target with
// the other application. During one visible stretch it stays on the screen it was first shown on while that
// screen stays connected. A waiting result steps aside from a window of this application the user is in (the
// settings window, a dialog): it moves next to it, or, where there is no room, hides until the user leaves it.
// Once shown, a waiting result keeps its place: the user going to another window (the one to fill) moves it
// nowhere, so a click aimed at its buttons finds them.
// Main thread only.
class VoiceOverlayController : public QObject {
    Q_OBJECT
public:
    struct Services {
        VoiceController& voice;
        VoiceLocal& local;
        Defaults& defaults;
        ScreenModel& screens;
        GlobalPointerMonitor& pointer;
        WindowTraits& traits;
        WindowShape& shape;
        MotionPreference* motion = nullptr; // null: the desktop's preference
    };

    static constexpr double kMaxWidth = 420;
    static constexpr double kBottomGap = 24;
    // The result's button row alone, with the spacing above it.
    static constexpr double kActionRow = 39;

    // Builds the hidden panel and follows the settings, the controller, the term candidates and the screens;
    // the panel first shows on the first change after construction.
    explicit VoiceOverlayController(Services services, QObject* parent = nullptr);
    ~VoiceOverlayController() override;

    // Shows, places or hides the panel for the present state.
    void update();

    // Where a panel of that size goes, on a screen's visible part, beside a window it must not cover: its usual
    // place when that is clear of the window, else below, above, right of or left of it; none without room.
    static std::optional<QRect> beside(const QRect& usual, const QRect& window, const QRect& visible);

    // The panel's size for a shown state and the width it may take (the island's floating header uses it too).
    static QSizeF size(const VoicePanelShown& shown, double availableWidth);
    static QSizeF size(const VoiceController& voice, const VoiceLocal& local, const Defaults& defaults,
                       double availableWidth);

    PassiveNoticePanel* panel() const { return m_panel; }
    VoicePanel* content() const { return m_content; }
    // The display the panel shows on; none while hidden.
    const std::optional<QString>& screenID() const { return m_screenID; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hide();
    // The window of this application the user is in, followed as it moves; none when they are elsewhere.
    void activeWindowChanged();
    // Lays out and paints the shown panel now, with its new frame.
    void redrawNow();

    Services m_services;
    PassiveNoticePanel* m_panel;
    VoicePanel* m_content;
    std::optional<QString> m_screenID;
    QPointer<QWidget> m_active;
    // The shown panel was placed for the result: it keeps that place while it shows.
    bool m_resultPlaced = false;
};
