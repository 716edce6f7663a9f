#pragma once

#include "platform/SharedBackend.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>

// An element of another application's accessibility tree. Equal elements are the same object of the same
// application; a default-made element is none.
class AccessibleElement {
public:
    class Node {
    public:
        virtual ~Node() = default;
        // Names the object: equal keys, same object.
        virtual QString key() const = 0;
    };

    AccessibleElement() = default;
    explicit AccessibleElement(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}

    bool isNull() const { return !m_node; }
    const Node* node() const { return m_node.get(); }
    bool operator==(const AccessibleElement& other) const {
        if (!m_node || !other.m_node)
            return !m_node && !other.m_node;
        return m_node == other.m_node || m_node->key() == other.m_node->key();
    }

private:
    std::shared_ptr<const Node> m_node;
};

enum class AccessibleRole {
    Entry,        // a one-line text field
    Text,         // a text field or text area
    PasswordText, // a field whose text is hidden
    Terminal,     // a terminal: it takes keys but is no text input
    DocumentWeb,  // the root of a web page
    Other,
};

// An element's text and selection. Offsets count characters (code points), as the accessibility bus does, not
// UTF-16 units.
struct AccessibleText {
    QString text;
    qint64 characters = 0;                              // the length the element reports
    qint64 caret = -1;                                  // -1: none
    std::optional<std::pair<qint64, qint64>> selection; // the first selection: start and end
};

// Whether the session has an accessibility bus: none, one the session bus starts when something asks for it,
// or one that runs.
enum class AccessibilityBus { Missing, OnDemand, Running };

// What this application reads of other applications' accessibility trees (AT-SPI on Linux), and the desktop's
// switch that makes applications expose them (org.a11y.Status.IsEnabled). Every read is bounded: the bus
// answers within its time-out, trees are searched to a fixed size. Main thread only: the bus's events are served
// by the main loop.
class Accessibility : public QObject, public SharedBackend<Accessibility> {
    Q_OBJECT
public:
    using QObject::QObject;

    // The accessibility bus can be reached.
    virtual bool available() = 0;
    // The accessibility bus runs now; asking starts nothing.
    virtual bool running() = 0;
    // Whether there is an accessibility bus, and whether it runs; asking starts nothing.
    virtual QCoro::Task<AccessibilityBus> busState() = 0;
    // The focused element of the process's active window (else of any of its windows), one with text when
    // there is one; none when the process exposes no tree or nothing in it has the focus.
    virtual AccessibleElement focusedElement(qint64 pid) = 0;
    // Nothing when the element cannot be read.
    virtual std::optional<AccessibleRole> role(const AccessibleElement& element) = 0;
    // The bus's own name of the role ("entry"), for the log.
    virtual QString roleName(const AccessibleElement& element) = 0;
    // Whether it takes input (enabled and sensitive); nothing when unreadable.
    virtual std::optional<bool> enabled(const AccessibleElement& element) = 0;
    virtual bool editable(const AccessibleElement& element) = 0;
    virtual std::optional<QString> name(const AccessibleElement& element) = 0;
    virtual std::optional<QString> description(const AccessibleElement& element) = 0;
    // One of the element's object attributes ("placeholder-text", "class"); nothing when it has none.
    virtual std::optional<QString> attribute(const AccessibleElement& element, const QString& key) = 0;
    // Nothing when the element has no text or it cannot be read (or is longer than the bound).
    virtual std::optional<AccessibleText> text(const AccessibleElement& element) = 0;
    virtual AccessibleElement parent(const AccessibleElement& element) = 0;
    // The first children, at most max.
    virtual QList<AccessibleElement> children(const AccessibleElement& element, int max) = 0;
    // The address of a web document element.
    virtual std::optional<QString> documentUrl(const AccessibleElement& element) = 0;

    // Reports textInserted() for every application while on; false when the events cannot be had.
    virtual bool watchInsertions(bool on) = 0;
    // Follows, while on, which element of each application last gained or lost the focus; false when the
    // events cannot be had.
    virtual bool watchFocus(bool on) = 0;
    // The element of the process that the focus was last seen on while watching: the one focused now, or the
    // one that lost the focus when nothing else of the process took it (as when another client grabs the
    // keyboard: X then takes the focus from the application's window for as long as the grab lasts). None when
    // nothing of the process was seen.
    virtual AccessibleElement lastFocused(qint64 pid) = 0;

    // Tells busChanged() while on: the accessibility bus came or went.
    virtual void watchBus(bool on) = 0;

    // The desktop-wide switch; nothing when it cannot be read. Asking starts nothing: without a running
    // accessibility bus, nothing.
    virtual QCoro::Task<std::optional<bool>> exposed() = 0;
    // Setting it starts the accessibility bus where the session bus offers it.
    virtual QCoro::Task<bool> setExposed(bool on) = 0;
    // Sets it on, starting the accessibility bus where the session bus offers it, and answers what it was
    // before; nothing when it could not be read or set. The question and the change go out together, before
    // anything else reaches a bus started by them: an application that reads the switch once as the bus
    // appears reads it on.
    virtual QCoro::Task<std::optional<bool>> switchOn() = 0;
    // For the way out, when the event loop may not run again: sends the change and waits a bounded time.
    virtual bool setExposedNow(bool on) = 0;

signals:
    // Text was inserted into the element (object:text-changed:insert).
    void textInserted(const AccessibleElement& element);
    // While watchBus is on: the accessibility bus came or went.
    void busChanged();
};
