// libatspi's headers come before Qt's: GLib names a struct member "signals", which Qt defines as a macro.
#include <atspi/atspi.h>

#include "platform/dbus/AtspiAccessibility.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <qcoro/qcorodbuspendingcall.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Reads and watches other applications' user interfaces through libatspi, and reads and switches
// the accessibility status property over the session bus. Library objects travel in
// AccessibleElement as an AtspiNode owning one reference: adopt() wraps one, raw() borrows it back
// for the queries. start() must succeed before the library is asked for the focused element or
// given a listener, and it hands the library's connection to a GLib context that serve() runs.
// Focus events fill m_focus, which lastFocused() reads, while insertion events go out as a signal.
// The status calls use QtDBus and work without libatspi having been started.
const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// The same string has to be given when a listener is registered and when it is deregistered, so
// both places take it from here.
const char* const kInsertEvent = "object:text-changed:insert";
const char* const kFocusEvent = "object:state-changed:focused";
// Limits the wait of the QtDBus messages built in this file; libatspi's own calls go by
// kCallTimeoutMs, which is shorter.
constexpr int kStatusTimeoutMs = 2000;

// Holds one reference of a libatspi object.
class AtspiNode final : public AccessibleElement::Node {
public:
    // Takes over the reference the caller holds.
    explicit AtspiNode(AtspiAccessible* adopted) : m_accessible(adopted) {}
    // Unreferences without a null check, so a node must not be made from a null pointer; adopt()
    // sees to that.
    ~AtspiNode() override { g_object_unref(m_accessible); }
    // The object path is unique only within one application's connection, so the bus name goes in
    // front. Name ":1.42" and path "/a/7" give ":1.42", a line break, then "/a/7"; neither part
    // can contain a line break, so two different pairs cannot give the same key.
    QString key() const override {
        const AtspiObject* object = ATSPI_OBJECT(m_accessible);
        const char* bus = object->app ? object->app->bus_name : nullptr;
        return QString::fromUtf8(bus ? bus : "") + QLatin1Char('\n') +
               QString::fromUtf8(object->path ? object->path : "");
    }
    AtspiAccessible* get() const { return m_accessible; }

private:
    // Owned and not null; freed with the last AccessibleElement that shares this node.
    AtspiAccessible* m_accessible;
};

// Ownership passes to the element, so the caller must not unreference the pointer afterwards. Null
// becomes a null element, which lets callers pass on a library result without checking it first.
AccessibleElement adopt(AtspiAccessible* accessible) {
    if (!accessible)
        return {};
    return AccessibleElement(std::make_shared<AtspiNode>(accessible));
}

// Gives a borrowed pointer, valid while the element or a copy of it lives. An element without a
// node, or with a node of another kind, gives null, which the queries below turn into their empty
// answer.
AtspiAccessible* raw(const AccessibleElement& element) {
    const auto* node = dynamic_cast<const AtspiNode*>(element.node());
    return node ? node->get() : nullptr;
}

// Takes a GError, answers whether there was one.
bool failed(GError* error) {
    if (!error)
        return false;
    // The caller's variable still points at the freed error. It must be set to null before its
    // address goes to the library again, as GLib expects a null error on entry.
    g_error_free(error);
    return true;
}

// Takes over both the string and the error and frees them on each path. An empty string is a valid
// answer and differs from nullopt, which stands for an error or a null string.
std::optional<QString> takeString(gchar* value, GError* error) {
    if (failed(error) || !value) {
        g_free(value);
        return std::nullopt;
    }
    QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

// States that cannot be read count as the state being absent; enabled() reads the set itself
// because it has to tell these two apart.
bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
    if (!set)
        return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

// The interface pointer comes with a reference of its own, so even this mere test for presence has
// to release it.
bool hasText(AtspiAccessible* accessible) {
    AtspiText* iface = atspi_accessible_get_text_iface(accessible);
    if (!iface)
        return false;
    g_object_unref(iface);
    return true;
}

// An application reports this number itself, so it is clamped before any loop relies on it: -1
// gives 0 and 100000 gives 512. A failed call gives 0, and the element is then treated as having
// no children.
int childCount(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(accessible, &error);
    return failed(error) ? 0 : std::clamp(count, 0, AtspiAccessibility::kMaxChildren);
}

// The caller owns the child returned. Null covers both an error and a missing child, which can
// happen when the tree changes between counting and fetching, so callers skip nulls instead of
// stopping.
AtspiAccessible* childAt(AtspiAccessible* accessible, int index) {
    GError* error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, index, &error);
    if (failed(error)) {
        if (child)
            g_object_unref(child);
        return nullptr;
    }
    return child;
}

void onEvent(AtspiEvent* event, void* owner) {
    AccessibleElement source;
    // The callback owns the event and frees it below, which drops the event's hold on its source;
    // the element therefore takes a reference of its own first.
    if (event->source)
        source = adopt(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
    g_boxed_free(ATSPI_TYPE_EVENT, event);
    // The library may call in while one of its blocking calls waits: hand it to the event loop.
    QPointer<AtspiAccessibility> self(static_cast<AtspiAccessibility*>(owner));
    QMetaObject::invokeMethod(
        self.data(),
        [self, source] {
            // The object may be destroyed between the event and this queued call, so the guarded
            // pointer is tested again here.
            if (self)
                self->reportInsertion(source);
        },
        Qt::QueuedConnection);
}

// Recorded at once: a focus change must be known to the next search, and the library hands it over while
// one of its blocking calls waits (it dispatches events meanwhile) as well as from the event loop.
void onFocus(AtspiEvent* event, void* owner) {
    AccessibleElement source;
    if (event->source)
        source = adopt(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
    // Has to be read before the event is freed. A nonzero detail1 means that the state was set,
    // zero that it was cleared.
    const bool gained = event->detail1 != 0;
    g_boxed_free(ATSPI_TYPE_EVENT, event);
    if (!source.isNull())
        static_cast<AtspiAccessibility*>(owner)->reportFocus(source, gained);
}

// Gives the bus name that key() also starts with. It identifies the application's connection, so
// elements of one application share it, and reportFocus() uses it to keep one entry for each.
QString applicationOf(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    const AtspiObject* object = a ? ATSPI_OBJECT(a) : nullptr;
    const char* bus = object && object->app ? object->app->bus_name : nullptr;
    return QString::fromUtf8(bus ? bus : "");
}

// Depth first from the roots: the first focused element with text, else the first focused one.
AccessibleElement searchFocused(const std::vector<AtspiAccessible*>& roots) {
    struct Item {
        AtspiAccessible* accessible; // owned reference
        int depth;
    };
    std::vector<Item> stack;
    // Pushed in reverse because the stack hands back the last entry first: roots A, B, C are
    // pushed as C, B, A and searched as A, B, C. Each entry gets its own reference, so the caller
    // keeps the ones it passed in.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
        stack.push_back({ATSPI_ACCESSIBLE(g_object_ref(*it)), 0});
    AtspiAccessible* focused = nullptr;
    AtspiAccessible* found = nullptr;
    int visited = 0;
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        // Once an element is found the loop goes on only to release what is left on the stack. No
        // states are read any more, which spares a library call for each leftover.
        AtspiStateSet* set = found ? nullptr : atspi_accessible_get_state_set(item.accessible);
        const bool isFocused = set && atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
        // A list or table of many rows says so; its rows are not searched.
        const bool manages = set && atspi_state_set_contains(set, ATSPI_STATE_MANAGES_DESCENDANTS);
        if (set)
            g_object_unref(set);
        // Focus on an element without text does not end the search, since the element that takes
        // the typing may be deeper inside or further on. The first such element is kept as the
        // fallback.
        if (isFocused && hasText(item.accessible)) {
            found = ATSPI_ACCESSIBLE(g_object_ref(item.accessible));
        } else if (isFocused && !focused) {
            focused = ATSPI_ACCESSIBLE(g_object_ref(item.accessible));
        }
        // The count rises just for elements that pass the tests before it, and the 4000th of them
        // is no longer expanded, so at most 3999 have their children fetched. Elements already on
        // the stack are still tested for focus after that. Roots have depth 0, so the deepest
        // elements reached have depth 64.
        if (!found && !manages && item.depth < AtspiAccessibility::kMaxDepth &&
            ++visited < AtspiAccessibility::kMaxNodes) {
            const int count = childCount(item.accessible);
            // From last to first, so that the first child is popped next and the search keeps the
            // order of the tree.
            for (int i = count - 1; i >= 0; --i)
                if (AtspiAccessible* child = childAt(item.accessible, i))
                    stack.push_back({child, item.depth + 1});
        }
        g_object_unref(item.accessible);
    }
    if (found) {
        if (focused)
            g_object_unref(focused);
        return adopt(found);
    }
    // May be null when nothing had the focus, which adopt() turns into a null element.
    return adopt(focused);
}

// Builds the call without arguments. The caller appends what the Properties interface expects: the
// interface name, the property name and, for Set, the value wrapped in a variant.
QDBusMessage statusCall(const QString& method) {
    return QDBusMessage::createMethodCall(kBusService, kBusPath, kProperties, method);
}

} // namespace

AtspiAccessibility::AtspiAccessibility(QObject* parent) : Accessibility(parent) {
}

// The library's listeners hold this object as a bare pointer, so they have to be deregistered
// before it goes away.
AtspiAccessibility::~AtspiAccessibility() {
    watchInsertions(false);
    watchFocus(false);
}

bool AtspiAccessibility::start() {
    if (m_state != State::NotStarted)
        return m_state == State::Started;
    // Set in advance so that the early returns below leave Failed behind, which is final: later
    // calls answer false without trying again. The one exception is the missing accessibility bus,
    // which puts NotStarted back.
    m_state = State::Failed;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // The accessibility bus is started on demand by the session bus; without its service libatspi aborts.
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    if (!bus.interface()->isServiceRegistered(kBusService).value() && !activatable.contains(kBusService)) {
        // Looked for again at the next use: an accessibility bus started later is found by the running app.
        m_state = State::NotStarted;
        return false;
    }
    // atspi_init() answers 0 when it has initialised the library and 1 when that was done before;
    // both are fine here.
    const int status = atspi_init();
    if (status != 0 && status != 1)
        return false;
    // The first value limits a method call, the second applies to applications that have just
    // started.
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    serveApart();
    m_state = State::Started;
    return true;
}

void AtspiAccessibility::serveApart() {
    // In the application's main context the library's connection would be prepared and checked at every wake
    // of the main loop, idle or not. It is served from a context of its own instead, run when its socket has
    // something to read and before the focus it followed is asked for (a blocking call may have read events
    // off the socket meanwhile).
    DBusConnection* bus = atspi_get_a11y_bus();
    int fd = -1;
    // Without a socket to watch, m_context stays null, the library keeps its default context and
    // serve() does nothing.
    if (!bus || !dbus_connection_get_unix_fd(bus, &fd) || fd < 0)
        return;
    GMainContext* context = g_main_context_new();
    atspi_set_main_context(context);
    m_context = context;
    auto* ready = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(ready, &QSocketNotifier::activated, this, &AtspiAccessibility::serve);
}

void AtspiAccessibility::serve() {
    auto* context = static_cast<GMainContext*>(m_context);
    if (!context)
        return;
    // Bounded: what is there now, not a stream that keeps coming.
    for (int i = 0; i < kMaxServedPerWake && g_main_context_iteration(context, FALSE); ++i) {
    }
}

// Starts the library if need be, which can bring up the accessibility bus; running() answers
// without starting either.
bool AtspiAccessibility::available() {
    return start();
}

bool AtspiAccessibility::running() {
    if (m_state == State::Started)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kBusService).value();
}

// Asks first whether the name is owned now, then whether it could be started. A failed or late
// first answer leads to the second question, and a failed second one counts as Missing. Each may
// wait 2000 ms, so the answer can take about four seconds.
QCoro::Task<AccessibilityBus> AtspiAccessibility::busState() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return AccessibilityBus::Missing;
    // Both questions go to the session bus itself, which starts nothing for them.
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    const QString path = QStringLiteral("/org/freedesktop/DBus");
    QDBusMessage owned = QDBusMessage::createMethodCall(daemon, path, daemon, QStringLiteral("NameHasOwner"));
    owned << kBusService;
    QDBusPendingCall asked = bus.asyncCall(owned, kStatusTimeoutMs);
    const QDBusMessage owner = co_await asked;
    if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() &&
        owner.arguments().constFirst().toBool())
        co_return AccessibilityBus::Running;
    QDBusMessage names =
        QDBusMessage::createMethodCall(daemon, path, daemon, QStringLiteral("ListActivatableNames"));
    QDBusPendingCall listing = bus.asyncCall(names, kStatusTimeoutMs);
    const QDBusMessage listed = co_await listing;
    if (listed.type() == QDBusMessage::ReplyMessage && !listed.arguments().isEmpty() &&
        listed.arguments().constFirst().toStringList().contains(kBusService))
        co_return AccessibilityBus::OnDemand;
    co_return AccessibilityBus::Missing;
}

// Walks desktop, application, window, then the tree below. The search goes on to the next
// application when one with the right process yields nothing, because a process can appear more
// than once. It blocks on many library calls, within the bounds of the k constants.
AccessibleElement AtspiAccessibility::focusedElement(qint64 pid) {
    if (!start() || pid <= 0)
        return {};
    serve();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return {};
    const int apps = std::min(childCount(desktop), kMaxApplications);
    AccessibleElement result;
    for (int i = 0; i < apps && result.isNull(); ++i) {
        AtspiAccessible* app = childAt(desktop, i);
        if (!app)
            continue;
        GError* error = nullptr;
        const guint appPid = atspi_accessible_get_process_id(app, &error);
        if (!failed(error) && qint64(appPid) == pid) {
            // What the library remembers of the tree may be stale: every search reads it afresh.
            atspi_accessible_clear_cache(app);
            std::vector<AtspiAccessible*> active;
            std::vector<AtspiAccessible*> windows;
            const int count = childCount(app);
            for (int w = 0; w < count; ++w)
                if (AtspiAccessible* window = childAt(app, w))
                    (hasState(window, ATSPI_STATE_ACTIVE) ? active : windows).push_back(window);
            result = searchFocused(active);
            if (result.isNull())
                result = searchFocused(windows);
            for (AtspiAccessible* window : active)
                g_object_unref(window);
            for (AtspiAccessible* window : windows)
                g_object_unref(window);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return result;
}

// No value means that the role could not be read, whereas Other means it was read and is none of
// those named here.
std::optional<AccessibleRole> AtspiAccessibility::role(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    if (!a)
        return std::nullopt;
    GError* error = nullptr;
    const AtspiRole value = atspi_accessible_get_role(a, &error);
    if (failed(error))
        return std::nullopt;
    switch (value) {
    case ATSPI_ROLE_ENTRY:
        return AccessibleRole::Entry;
    case ATSPI_ROLE_TEXT:
        return AccessibleRole::Text;
    case ATSPI_ROLE_PASSWORD_TEXT:
        return AccessibleRole::PasswordText;
    case ATSPI_ROLE_TERMINAL:
        return AccessibleRole::Terminal;
    case ATSPI_ROLE_DOCUMENT_WEB:
        return AccessibleRole::DocumentWeb;
    default:
        return AccessibleRole::Other;
    }
}

QString AtspiAccessibility::roleName(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    if (!a)
        return {};
    GError* error = nullptr;
    return takeString(atspi_accessible_get_role_name(a, &error), error).value_or(QString());
}

// Either of the two states is enough. Unreadable states give no value instead of false, so that a
// caller can tell a disabled element from one that does not answer.
std::optional<bool> AtspiAccessibility::enabled(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    if (!a)
        return std::nullopt;
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    if (!set)
        return std::nullopt;
    const bool on = atspi_state_set_contains(set, ATSPI_STATE_ENABLED) ||
                    atspi_state_set_contains(set, ATSPI_STATE_SENSITIVE);
    g_object_unref(set);
    return on;
}

bool AtspiAccessibility::editable(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    return a && hasState(a, ATSPI_STATE_EDITABLE);
}

std::optional<QString> AtspiAccessibility::name(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    if (!a)
        return std::nullopt;
    GError* error = nullptr;
    return takeString(atspi_accessible_get_name(a, &error), error);
}

std::optional<QString> AtspiAccessibility::description(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    if (!a)
        return std::nullopt;
    GError* error = nullptr;
    return takeString(atspi_accessible_get_description(a, &error), error);
}

std::optional<QString> AtspiAccessibility::attribute(const AccessibleElement& element, const QString& key) {
    AtspiAccessible* a = raw(element);
    if (!a)
        return std::nullopt;
    GError* error = nullptr;
    GHashTable* attributes = atspi_accessible_get_attributes(a, &error);
    if (failed(error) || !attributes) {
        if (attributes)
            g_hash_table_unref(attributes);
        return std::nullopt;
    }
    // Kept in a variable because the lookup uses a pointer into these bytes.
    const QByteArray name = key.toUtf8();
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name.constData()));
    std::optional<QString> result;
    // The string belongs to the table, so it is copied before the table is released.
    if (value)
        result = QString::fromUtf8(value);
    g_hash_table_unref(attributes);
    return result;
}

std::optional<AccessibleText> AtspiAccessibility::text(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    AtspiText* iface = a ? atspi_accessible_get_text_iface(a) : nullptr;
    if (!iface)
        return std::nullopt;
    std::optional<AccessibleText> result;
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(iface, &error);
    // A text over the limit gives no value at all, not a shortened one, so that caret and
    // selection cannot point past what was read.
    if (!failed(error) && count >= 0 && count <= kMaxCharacters) {
        gchar* chars = atspi_text_get_text(iface, 0, count, &error);
        if (std::optional<QString> value = takeString(chars, error)) {
            AccessibleText read;
            read.text = *value;
            // Counts Unicode characters, as the library's offsets do, while QString counts UTF-16
            // units. For "a", one emoji and "b" this is 3 but text.size() is 4, so caret and
            // selection must be converted before they index the string.
            read.characters = count;
            error = nullptr;
            const gint caret = atspi_text_get_caret_offset(iface, &error);
            // From here on failures do not discard the text: an unreadable caret becomes -1, and
            // an unreadable selection is left unset.
            read.caret = failed(error) ? -1 : caret;
            error = nullptr;
            const gint selections = atspi_text_get_n_selections(iface, &error);
            if (!failed(error) && selections > 0) {
                error = nullptr;
                // When there are several selections, just the first is reported.
                AtspiRange* range = atspi_text_get_selection(iface, 0, &error);
                if (!failed(error) && range)
                    read.selection = std::make_pair(qint64(range->start_offset), qint64(range->end_offset));
                g_free(range);
            }
            result = read;
        }
    }
    g_object_unref(iface);
    return result;
}

AccessibleElement AtspiAccessibility::parent(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    if (!a)
        return {};
    GError* error = nullptr;
    AtspiAccessible* up = atspi_accessible_get_parent(a, &error);
    if (failed(error)) {
        if (up)
            g_object_unref(up);
        return {};
    }
    return adopt(up);
}

// The smaller of max and kMaxChildren applies: 700 children and a max of 1000 give at most 512. A
// child that cannot be fetched is left out, so a position in the list need not be the child's
// index.
QList<AccessibleElement> AtspiAccessibility::children(const AccessibleElement& element, int max) {
    QList<AccessibleElement> out;
    AtspiAccessible* a = raw(element);
    if (!a)
        return out;
    const int count = std::min(childCount(a), max);
    for (int i = 0; i < count; ++i)
        if (AtspiAccessible* child = childAt(a, i))
            out.append(adopt(child));
    return out;
}

std::optional<QString> AtspiAccessibility::documentUrl(const AccessibleElement& element) {
    AtspiAccessible* a = raw(element);
    if (!a)
        return std::nullopt;
    // Elements that are not documents lack this interface and give no value.
    AtspiDocument* document = atspi_accessible_get_document_iface(a);
    if (!document)
        return std::nullopt;
    GError* error = nullptr;
    std::optional<QString> url = takeString(
        atspi_document_get_document_attribute_value(document, const_cast<gchar*>("DocURL"), &error), error);
    g_object_unref(document);
    return url;
}

// m_listener doubles as the on/off state, which makes repeated calls harmless. Switching off does
// not start the library. False is returned just when switching on failed, and m_listener then
// stays null so that a later call tries again.
bool AtspiAccessibility::watchInsertions(bool on) {
    if (on == (m_listener != nullptr))
        return true;
    if (!on) {
        auto* listener = static_cast<AtspiEventListener*>(m_listener);
        atspi_event_listener_deregister(listener, kInsertEvent, nullptr);
        g_object_unref(listener);
        m_listener = nullptr;
        return true;
    }
    if (!start())
        return false;
    AtspiEventListener* listener = atspi_event_listener_new(&onEvent, this, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, kInsertEvent, &error) || failed(error)) {
        g_object_unref(listener);
        return false;
    }
    m_listener = listener;
    return true;
}

// Insertions arrive through the event loop, so one queued before watching was switched off can
// still come in; the test drops it.
void AtspiAccessibility::reportInsertion(AccessibleElement element) {
    if (m_listener)
        emit textInserted(element);
}

bool AtspiAccessibility::watchFocus(bool on) {
    if (on == (m_focusListener != nullptr))
        return true;
    if (!on) {
        auto* listener = static_cast<AtspiEventListener*>(m_focusListener);
        atspi_event_listener_deregister(listener, kFocusEvent, nullptr);
        g_object_unref(listener);
        m_focusListener = nullptr;
        // Without events the remembered elements would go out of date, so they are forgotten with
        // the listener.
        m_focus.clear();
        return true;
    }
    if (!start())
        return false;
    AtspiEventListener* listener = atspi_event_listener_new(&onFocus, this, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, kFocusEvent, &error) || failed(error)) {
        g_object_unref(listener);
        return false;
    }
    m_focusListener = listener;
    return true;
}

// Keeps at most one entry for each application, moved to the end whenever it is updated. An
// element that loses the focus stays remembered as the last focused one, and a loss from an
// application not yet known adds an entry.
void AtspiAccessibility::reportFocus(AccessibleElement element, bool gained) {
    if (!m_focusListener)
        return;
    const QString application = applicationOf(element);
    qsizetype at = -1;
    for (qsizetype i = 0; i < m_focus.size() && at < 0; ++i)
        if (m_focus.at(i).application == application)
            at = i;
    // A loss names the element only when nothing newer of its application took the focus: another element's
    // gain may come before this one's loss.
    if (!gained && at >= 0 && !(m_focus.at(at).element == element))
        return;
    if (at >= 0)
        m_focus.removeAt(at);
    m_focus.append({application, std::move(element)});
    // One entry is added per call, so removing one is enough: the 33rd application pushes out the
    // one at the front.
    if (m_focus.size() > kMaxFocusApplications)
        m_focus.removeFirst();
}

AccessibleElement AtspiAccessibility::lastFocused(qint64 pid) {
    if (!m_focusListener || pid <= 0)
        return {};
    serve();
    // A copy: the library may report focus changes while it asks the bus below.
    const QList<Focus> seen = m_focus;
    // From the newest entry backwards, so of several connections of one process the latest wins.
    // An entry whose process cannot be read is passed over.
    for (auto it = seen.crbegin(); it != seen.crend(); ++it) {
        GError* error = nullptr;
        const guint owner = atspi_accessible_get_process_id(raw(it->element), &error);
        if (!failed(error) && qint64(owner) == pid)
            return it->element;
    }
    return {};
}

// Can be called repeatedly with the same value. Without a session bus nothing is stored, so a
// later call can still set up the watch.
void AtspiAccessibility::watchBus(bool on) {
    if (!on) {
        delete std::exchange(m_busWatch, nullptr);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_busWatch || !bus.isConnected())
        return;
    // An owner change covers the name appearing, vanishing and passing to another process, so one
    // signal reports all three.
    auto* watcher = new QDBusServiceWatcher(kBusService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &Accessibility::busChanged);
    m_busWatch = watcher;
}

// No value means that the state is unknown: no session bus, an error, a time-out or an answer of
// another type. Callers must not read that as false.
QCoro::Task<std::optional<bool>> AtspiAccessibility::exposed() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    QDBusMessage call = statusCall(QStringLiteral("Get"));
    call << kStatus << QStringLiteral("IsEnabled");
    // A question must not start the accessibility bus (and dconf with it) where nothing runs it yet.
    call.setAutoStartService(false);
    QDBusPendingCall pending = bus.asyncCall(call, kStatusTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    // Get returns its value wrapped in a D-Bus variant, which has to be unwrapped before the type
    // can be tested.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    if (value.userType() != QMetaType::Bool)
        co_return std::nullopt;
    co_return value.toBool();
}

// Unlike exposed(), this leaves auto-start on, so setting the property may start the accessibility
// bus. True means the call was answered without an error; the property is not read back.
QCoro::Task<bool> AtspiAccessibility::setExposed(bool on) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = statusCall(QStringLiteral("Set"));
    call << kStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    QDBusPendingCall pending = bus.asyncCall(call, kStatusTimeoutMs);
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

// Switches the property on and answers what it was before, which lets a caller restore it. No
// value does not prove that nothing changed: the Set may have taken effect although the Get
// failed.
QCoro::Task<std::optional<bool>> AtspiAccessibility::switchOn() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    QDBusMessage get = statusCall(QStringLiteral("Get"));
    get << kStatus << QStringLiteral("IsEnabled");
    QDBusMessage set = statusCall(QStringLiteral("Set"));
    set << kStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    // Both sent before either answer is awaited: the bus starting for the first hands them to it in order.
    QDBusPendingCall asked = bus.asyncCall(get, kStatusTimeoutMs);
    QDBusPendingCall changed = bus.asyncCall(set, kStatusTimeoutMs);
    const QDBusMessage before = co_await asked;
    const QDBusMessage after = co_await changed;
    if (before.type() != QDBusMessage::ReplyMessage || before.arguments().isEmpty() ||
        after.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    const QVariant value = qvariant_cast<QDBusVariant>(before.arguments().constFirst()).variant();
    if (value.userType() != QMetaType::Bool)
        co_return std::nullopt;
    co_return value.toBool();
}

// Blocks the calling thread for up to 2000 ms and needs no running event loop, unlike
// setExposed(), whose coroutine goes on only when the reply is delivered.
bool AtspiAccessibility::setExposedNow(bool on) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = statusCall(QStringLiteral("Set"));
    call << kStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    return bus.call(call, QDBus::Block, kStatusTimeoutMs).type() == QDBusMessage::ReplyMessage;
}
