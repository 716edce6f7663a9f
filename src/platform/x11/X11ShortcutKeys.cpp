/*
 * Grabs a key combination on the root window and watches a single key through raw events, both on
 * a connection of its own. Requests are made on the object's thread, while run() reads the events
 * on a second one and posts the signals back. The mutex guards the keycode sets and key flags that
 * both threads use. keycodes() opens the connection when there is none, so grab() and watch() need
 * no call to open() first; closeConnection() ends the reading thread before it disconnects.
 */
#include "platform/x11/X11ShortcutKeys.h"

#include "platform/x11/X11Support.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <xcb/xinput.h>
// xcb's XKB header names a member "explicit", a keyword in C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace {

// The core protocol's BadAccess error, which a key grab gets when another client already holds the
// same combination.
constexpr uint8_t kBadAccess = 10;

// The modifier masks most keyboard maps use: Alt on Mod1, Num Lock on Mod2, Super on Mod4.
uint16_t maskOf(KeyModifiers modifiers) {
    uint16_t mask = 0;
    if (modifiers & KeyModifier::Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & KeyModifier::Control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & KeyModifier::Alt)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & KeyModifier::Super)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// A grab matches the modifier state exactly, so each combination is grabbed with every mix of Caps
// Lock and Num Lock. Control with Num Lock on arrives as 0x04 | 0x10 = 0x14, which a grab of 0x04
// alone would miss.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                      XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// Owns a reply from xcb, which has to be released with free(); a null one is held as well and
// tests false.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T* value) {
    return Reply<T>(value, &std::free);
}

// Asks the server for the key's present state, at the cost of a round trip; without a reply the
// key counts as up. Keycode 38 is bit 6 of byte 4.
bool keyIsDown(xcb_connection_t* c, quint32 code) {
    auto keymap = reply(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    return keymap && code < 256 && (keymap->keys[code / 8] & (1 << (code % 8)));
}

} // namespace

X11ShortcutKeys::X11ShortcutKeys(QObject* parent) : ShortcutKeys(parent) {
}

X11ShortcutKeys::~X11ShortcutKeys() {
    closeConnection();
}

bool X11ShortcutKeys::open() {
    if (m_connection)
        return true;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    m_connection = c;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (xkb && xkb->present) {
        // The server takes other XKB requests from a client only after this one.
        auto use = reply(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        if (use && use->supported) {
            // With detectable auto-repeat a held key sends further presses and a single release at
            // its end. Where the server does not grant it, readKey() has to sort out the false
            // releases itself.
            auto flags = reply(xcb_xkb_per_client_flags_reply(
                c,
                xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                                         XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                         XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
                nullptr));
            m_detectableRepeat = flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
        }
    }
    // Raw events come during another client's grab too: no release of a key held with the watched one is missed.
    m_xinputOpcode = x11::xinputOpcode(c);
    // The thread is woken to end by an event sent to a window of this connection.
    m_wakeWindow = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_wakeWindow, m_root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);
    m_stop.store(false);
    // Started last, since the thread reads the connection, the opcode and the repeat flag set
    // above.
    m_thread = std::thread([this] { run(); });
    return true;
}

void X11ShortcutKeys::closeConnection() {
    if (!m_connection)
        return;
    // Set before the wake is sent; otherwise the thread could read the wake, find no stop and
    // block again.
    m_stop.store(true);
    // After a lost connection the thread has returned but is still joinable: it has to be joined
    // before open() can assign a new one.
    if (m_thread.joinable()) {
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = m_wakeWindow;
        // With an empty event mask the server delivers the event to the client that created the
        // window, which is this connection, so the blocked wait in run() returns.
        xcb_send_event(m_connection, 0, m_wakeWindow, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<char*>(&wake));
        xcb_flush(m_connection);
        m_thread.join();
    }
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    // Only forgotten here: the server drops a client's grabs when its connection closes.
    m_grabs.clear();
    m_xinputOpcode = 0;
    QMutexLocker lock(&m_mutex);
    m_grabbedCodes.clear();
    m_downCodes.clear();
    m_watchedCodes.clear();
    m_watchedDown = false;
    m_othersDown.clear();
    m_others = false;
}

QList<quint32> X11ShortcutKeys::keycodes(quint32 keysym) {
    QList<quint32> codes;
    if (!open() || keysym == 0)
        return codes;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    // Keycodes lie between 8 and 255, so the count is at most 248 and fits the uint8_t below.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = reply(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr));
    if (!mapping || mapping->keysyms_per_keycode == 0)
        return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int per = mapping->keysyms_per_keycode;
    // Each keycode has a row of `per` keysyms: with a lowest keycode of 8 and 7 per row, keycode
    // 38 starts at (38 - 8) * 7 = 210. The break keeps a key that has the keysym in several
    // columns from being listed twice.
    for (int i = 0; i < count; ++i)
        for (int column = 0; column < per; ++column)
            if (syms[i * per + column] == keysym) {
                codes << quint32(setup->min_keycode + i);
                break;
            }
    return codes;
}

ShortcutKeys::Grab X11ShortcutKeys::grab(quint32 keysym, KeyModifiers modifiers) {
    ungrab();
    const QList<quint32> codes = keycodes(keysym);
    if (!m_connection || codes.isEmpty())
        return Grab::Unavailable;
    const uint16_t mask = maskOf(modifiers);
    QList<QPair<quint8, quint16>> made;
    QList<xcb_void_cookie_t> cookies;
    // All requests go out before the first answer is awaited: two keycodes make eight grabs, but
    // not eight round trips in a row.
    for (quint32 code : codes)
        for (uint16_t lock : kLockVariants) {
            made.append({quint8(code), quint16(mask | lock)});
            cookies.append(xcb_grab_key_checked(m_connection, 0, m_root, uint16_t(mask | lock), uint8_t(code),
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    Grab result = Grab::Grabbed;
    // Each cookie is checked even after a failure, so that every error is fetched and freed; the
    // first one decides the result.
    for (const xcb_void_cookie_t& cookie : cookies) {
        xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
        if (error && result == Grab::Grabbed)
            result = error->error_code == kBadAccess ? Grab::Taken : Grab::Unavailable;
        std::free(error);
    }
    // Stored before the result is looked at, because ungrab() works from this list: when one
    // variant fails, those that succeeded are released too.
    m_grabs = made;
    if (result != Grab::Grabbed) {
        ungrab();
        return result;
    }
    QMutexLocker lock(&m_mutex);
    m_grabbedCodes = QSet<quint32>(codes.cbegin(), codes.cend());
    m_downCodes.clear();
    return result;
}

void X11ShortcutKeys::ungrab() {
    if (m_connection) {
        for (const auto& [code, mask] : std::as_const(m_grabs))
            xcb_ungrab_key(m_connection, code, m_root, mask);
        xcb_flush(m_connection);
    }
    m_grabs.clear();
    QMutexLocker lock(&m_mutex);
    m_grabbedCodes.clear();
    m_downCodes.clear();
}

bool X11ShortcutKeys::selectRawKeys(bool on) {
    if (!m_connection || !m_xinputOpcode)
        return false;
    return x11::selectRawEvents(
        m_connection, m_root,
        on ? (XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE) : 0);
}

bool X11ShortcutKeys::watch(quint32 keysym) {
    const QList<quint32> codes = keycodes(keysym);
    if (codes.isEmpty() || !selectRawKeys(true))
        return false;
    QMutexLocker lock(&m_mutex);
    m_watchedCodes = QSet<quint32>(codes.cbegin(), codes.cend());
    m_watchedDown = false;
    m_othersDown.clear();
    m_others = false;
    return true;
}

void X11ShortcutKeys::unwatch() {
    selectRawKeys(false);
    QMutexLocker lock(&m_mutex);
    m_watchedCodes.clear();
    m_watchedDown = false;
    m_othersDown.clear();
    m_others = false;
}

void X11ShortcutKeys::run() {
    while (!m_stop.load()) {
        xcb_generic_event_t* event = xcb_wait_for_event(m_connection);
        if (!event) {
            // closeConnection() joins this thread, so it cannot run here and is queued to the
            // object's thread. lost() comes after it, when open() can connect again.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    closeConnection();
                    emit lost();
                },
                Qt::QueuedConnection);
            return;
        }
        // The top bit marks an event sent by a client, as the wake is; the mask removes it.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
            readKey(event, true);
            break;
        case XCB_KEY_RELEASE:
            readKey(event, false);
            break;
        case XCB_GE_GENERIC:
            readRawKey(event);
            break;
        default:
            break;
        }
        std::free(event);
    }
}

// Runs on the reading thread.
void X11ShortcutKeys::readKey(const xcb_generic_event_t* event, bool press) {
    const quint32 code = reinterpret_cast<const xcb_key_press_event_t*>(event)->detail;
    bool repeat = false;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_grabbedCodes.contains(code))
            return;
        if (press) {
            // The press itself does not say that it is a repeat; a code already in the set does.
            repeat = m_downCodes.contains(code);
            m_downCodes.insert(code);
        } else {
            // Without detectable auto-repeat a repeat comes as a release and a press: the key is still down.
            if (!m_downCodes.contains(code) || (!m_detectableRepeat && keyIsDown(m_connection, code)))
                return;
            m_downCodes.remove(code);
        }
    }
    QMetaObject::invokeMethod(
        this, [this, press, repeat] { emit grabbedKey(press, repeat); }, Qt::QueuedConnection);
}

// Runs on the reading thread.
void X11ShortcutKeys::readRawKey(const xcb_generic_event_t* event) {
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    // Extensions share the generic event type, and only the opcode tells whose event it is.
    if (!m_xinputOpcode || generic->extension != m_xinputOpcode)
        return;
    const bool press = generic->event_type == XCB_INPUT_RAW_KEY_PRESS;
    if (!press && generic->event_type != XCB_INPUT_RAW_KEY_RELEASE)
        return;
    const quint32 code = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event)->detail;
    bool down = false;
    bool others = false;
    {
        QMutexLocker lock(&m_mutex);
        // Once set, m_others lasts until the watched key's next press, so its release still tells
        // that it was used in a combination. Watched key down, A down, A up, watched key up
        // reports (down, alone), (down, with others), nothing, then (up, with others).
        if (m_watchedCodes.contains(code)) {
            if (press == m_watchedDown)
                return; // a repeat, or a release whose press came before the watch
            m_watchedDown = press;
            if (press)
                m_others = !m_othersDown.isEmpty();
        } else {
            // A key held before the watch began is not known: its release removes nothing.
            if (press)
                m_othersDown.insert(code);
            else
                m_othersDown.remove(code);
            if (!press || !m_watchedDown)
                return;
            m_others = true;
        }
        down = m_watchedDown;
        others = m_others;
    }
    QMetaObject::invokeMethod(
        this, [this, down, others] { emit watchedKey(down, others); }, Qt::QueuedConnection);
}
