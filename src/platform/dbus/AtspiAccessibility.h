#pragma once

#include "platform/Accessibility.h"

#include <QPointer>

// AT-SPI through libatspi on the desktop's accessibility bus. The library is started on first use, and only
// where the session bus offers the accessibility bus (without it libatspi would abort the process). Its calls
// block for at most its time-out; its events are served on the main thread from a GLib main context of its own,
// when its connection has something to read (and before the focus it followed is asked for), so that the main
// loop's every wake does not pass through it.
class AtspiAccessibility final : public Accessibility {
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 800;
    // Bounds of one search for the focused element.
    static constexpr int kMaxApplications = 256;
    static constexpr int kMaxNodes = 4000;
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxChildren = 512;
    static constexpr qint64 kMaxCharacters = 1'000'000;
    // The most dispatches of the library's context for one wake of its connection.
    static constexpr int kMaxServedPerWake = 256;

    explicit AtspiAccessibility(QObject* parent = nullptr);
    ~AtspiAccessibility() override;

    bool available() override;
    bool running() override;
    QCoro::Task<AccessibilityBus> busState() override;
    AccessibleElement focusedElement(qint64 pid) override;
    std::optional<AccessibleRole> role(const AccessibleElement& element) override;
    QString roleName(const AccessibleElement& element) override;
    std::optional<bool> enabled(const AccessibleElement& element) override;
    bool editable(const AccessibleElement& element) override;
    std::optional<QString> name(const AccessibleElement& element) override;
    std::optional<QString> description(const AccessibleElement& element) override;
    std::optional<QString> attribute(const AccessibleElement& element, const QString& key) override;
    std::optional<AccessibleText> text(const AccessibleElement& element) override;
    AccessibleElement parent(const AccessibleElement& element) override;
    QList<AccessibleElement> children(const AccessibleElement& element, int max) override;
    std::optional<QString> documentUrl(const AccessibleElement& element) override;
    bool watchInsertions(bool on) override;
    bool watchFocus(bool on) override;
    void watchBus(bool on) override;
    AccessibleElement lastFocused(qint64 pid) override;
    QCoro::Task<std::optional<bool>> exposed() override;
    QCoro::Task<bool> setExposed(bool on) override;
    QCoro::Task<std::optional<bool>> switchOn() override;
    bool setExposedNow(bool on) override;

    // Called by the library's listeners, on the main thread.
    void reportInsertion(AccessibleElement element);
    void reportFocus(AccessibleElement element, bool gained);

    // The applications whose last focused element is kept, the least recently seen forgotten first.
    static constexpr int kMaxFocusApplications = 32;

private:
    bool start();
    // Moves the library's connection to a context of its own, served by serve() when its socket is readable.
    void serveApart();
    void serve();

    enum class State { NotStarted, Started, Failed };
    State m_state = State::NotStarted;
    void* m_listener = nullptr;      // AtspiEventListener
    void* m_focusListener = nullptr; // AtspiEventListener
    void* m_context = nullptr;       // GMainContext the library's connection is served from; none: Qt's own
    struct Focus {
        QString application; // its name on the accessibility bus
        AccessibleElement element;
    };
    QList<Focus> m_focus;          // the most recently seen last
    QObject* m_busWatch = nullptr; // while watchBus is on
};
