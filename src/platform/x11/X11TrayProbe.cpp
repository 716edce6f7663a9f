/*
 * Gathers what decides whether a tray icon can be seen, and opens the desktop's tray settings.
 * probe() combines the caller's tray flag, the status notifier host and, on X11, the facts from
 * readTrayX11Facts(), then leaves the verdict to decideTrayVisibility(); the tray's icon colour is
 * kept in m_trayForeground on the way. The X queries use a connection that lives for one call, and
 * their replies are awaited through waitForReply() with a deadline, so a server that stops
 * answering then costs a bounded wait. settingsKnown() and openSettings() work from the same list
 * of candidate commands.
 */
#include "platform/x11/X11TrayProbe.h"

#include "platform/ChildProcess.h"
#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <poll.h>

#include <algorithm>
#include <cstdlib>

namespace {

// xcb has no reply time-out of its own: poll its socket until the reply is there or the deadline passes.
void* waitForReply(xcb_connection_t* connection, unsigned int sequence, const QDeadlineTimer& deadline) {
    // Polling for a reply does not send anything, so unsent requests must go out first or the wait
    // would run to its deadline.
    xcb_flush(connection);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // True means the request is settled, by a reply or by an error. An error leaves reply
        // null, so callers see the same result as for a time-out.
        if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
            std::free(error);
            return reply;
        }
        if (xcb_connection_has_error(connection))
            return nullptr;
        // An expired deadline gives 0. One that never expires gives -1, which poll also takes as
        // no limit.
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return nullptr;
        // The result of poll is not needed: after data, a signal or a time-out the loop checks the
        // reply and the deadline again. The fresh remaining time keeps unrelated traffic from
        // extending the wait.
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&fd, 1, int(remaining));
    }
}

// Owns a reply from waitForReply() and frees it at the end of the scope. Copying is deleted
// because two owners would free the same memory; a null reply is allowed and tests false.
template <typename Reply> struct Freed {
    Reply* reply;
    explicit Freed(void* r) : reply(static_cast<Reply*>(r)) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Closes the connection on every return path, including after a failed connect. It must be
// declared before the replies and requests that use it, so that it is destroyed last.
struct Connection {
    xcb_connection_t* c = nullptr;
    int screen = 0;
    ~Connection() {
        if (c)
            xcb_disconnect(c);
    }
};

// Null when the server has no screen of that number.
xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == number)
            return it.data;
    }
    return nullptr;
}

// The tray's _NET_SYSTEM_TRAY_COLORS: twelve CARDINALs, the normal, error, warning and success colours as
// 16-bit red, green and blue; the normal one is what its icons should be drawn in.
std::optional<unsigned> trayForegroundOf(xcb_connection_t* c, xcb_window_t tray, xcb_atom_t colors,
                                         int queryTimeoutMs) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 12);
    Freed<xcb_get_property_reply_t> reply(waitForReply(c, cookie.sequence, QDeadlineTimer(queryTimeoutMs)));
    // Three items, 12 bytes, are enough, as only the first colour is used. An absent property has
    // type and format 0 and ends here too.
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.reply) < int(3 * sizeof(uint32_t)))
        return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.reply));
    // Keeps the high byte of a 16-bit channel: 0x8000 becomes 0x80. Clamping first makes an
    // out-of-range 0x1ffff full intensity, 0xff, instead of letting its upper bits wrap.
    const auto channel = [values](int i) { return (std::min<uint32_t>(values[i], 0xffff) >> 8) & 0xff; };
    // Packed as 0xRRGGBB: channels 0xffff, 0x8000 and 0 give 0xff8000.
    return (channel(0) << 16) | (channel(1) << 8) | channel(2);
}

} // namespace

// Each early return hands back what was learnt so far, so xembedTray stays unset when the server
// did not answer and is false only when it said there is no owner. The time-out applies per stage,
// not to the whole call: atoms, owner, colours, active window and its states can each take up to
// queryTimeoutMs, so 200 ms may add up to about a second, besides the time to connect.
TrayX11Facts readTrayX11Facts(const QByteArray& display, int queryTimeoutMs) {
    TrayX11Facts facts;
    Connection conn;
    conn.c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &conn.screen);
    if (!conn.c || xcb_connection_has_error(conn.c))
        return facts;
    xcb_screen_t* screen = screenOf(conn.c, conn.screen);
    if (!screen)
        return facts;

    // The code below picks atoms by their position here, so the order must match the indexes 0 to
    // 4, and kAtoms the number of names.
    const QByteArray names[] = {"_NET_SYSTEM_TRAY_S" + QByteArray::number(conn.screen), "_NET_ACTIVE_WINDOW",
                                "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_SYSTEM_TRAY_COLORS"};
    constexpr int kAtoms = 5;
    xcb_intern_atom_cookie_t cookies[kAtoms];
    // The requests all go out before the first wait, so the five names cost about one round trip.
    for (int i = 0; i < kAtoms; ++i)
        cookies[i] = xcb_intern_atom(conn.c, 0, uint16_t(names[i].size()), names[i].constData());
    xcb_atom_t atoms[kAtoms] = {};
    // One deadline shared by the five replies, not a fresh one for each.
    QDeadlineTimer deadline(queryTimeoutMs);
    for (int i = 0; i < kAtoms; ++i) {
        Freed<xcb_intern_atom_reply_t> reply(waitForReply(conn.c, cookies[i].sequence, deadline));
        if (!reply)
            return facts;
        atoms[i] = reply->atom;
    }

    {
        const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(conn.c, atoms[0]);
        Freed<xcb_get_selection_owner_reply_t> reply(
            waitForReply(conn.c, cookie.sequence, QDeadlineTimer(queryTimeoutMs)));
        if (!reply)
            return facts;
        facts.xembedTray = reply->owner != XCB_NONE;
        // A missing or malformed colour property leaves trayForeground empty without changing the
        // answer that a tray exists.
        if (reply->owner != XCB_NONE)
            facts.trayForeground = trayForegroundOf(conn.c, reply->owner, atoms[4], queryTimeoutMs);
    }

    // Any failure from here on leaves the window not fullscreen: the tray answer stands on its own.
    xcb_window_t active = XCB_NONE;
    {
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(conn.c, 0, screen->root, atoms[1], XCB_ATOM_WINDOW, 0, 1);
        Freed<xcb_get_property_reply_t> reply(
            waitForReply(conn.c, cookie.sequence, QDeadlineTimer(queryTimeoutMs)));
        // The type, format and length are checked before the value is read, since an absent
        // property has no data behind the reply.
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
            xcb_get_property_value_length(reply.reply) < int(sizeof(xcb_window_t)))
            return facts;
        active = *static_cast<xcb_window_t*>(xcb_get_property_value(reply.reply));
    }
    if (active == XCB_NONE)
        return facts;
    {
        // 64 states are more than any window manager sets; the bound keeps the reply small.
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(conn.c, 0, active, atoms[2], XCB_ATOM_ATOM, 0, 64);
        Freed<xcb_get_property_reply_t> reply(
            waitForReply(conn.c, cookie.sequence, QDeadlineTimer(queryTimeoutMs)));
        if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
            return facts;
        // The length is in bytes: 8 bytes hold 2 states.
        const int count = xcb_get_property_value_length(reply.reply) / int(sizeof(xcb_atom_t));
        const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.reply));
        for (int i = 0; i < count; ++i) {
            if (states[i] == atoms[3])
                facts.fullscreen = true;
        }
    }
    return facts;
}

TrayVisibility X11TrayProbe::probe(const TrayProbeInput& input) {
    TrayFacts facts;
    facts.trayAvailable = input.trayAvailable;
    facts.notifierHost = statusNotifierHostRegistered(kQueryTimeoutMs);
    if (input.x11) {
        const TrayX11Facts x11 = readTrayX11Facts(input.display, kQueryTimeoutMs);
        facts.xembedTray = x11.xembedTray;
        // Overwritten on each probe, even with an empty value, so a colour from an earlier tray
        // does not outlive it.
        m_trayForeground = x11.trayForeground;
        facts.fullscreen = x11.fullscreen;
    } else {
        facts.xembedTray = false; // XEmbed trays exist only on X11
        m_trayForeground.reset();
    }
    // value_or(false) is for the log only; decideTrayVisibility() gets the optionals as they are
    // and can tell unknown from no.
    qCDebug(lcTray) << "tray" << facts.trayAvailable << "notifier host" << facts.notifierHost.value_or(false)
                    << "xembed" << facts.xembedTray.value_or(false) << "fullscreen" << facts.fullscreen;
    return decideTrayVisibility(facts);
}

// True when at least one candidate's program is installed. Nothing is started, so openSettings()
// can still fail afterwards.
bool X11TrayProbe::settingsKnown() {
    const QList<QStringList> candidates =
        traySettingsCandidates(QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")));
    return std::any_of(candidates.cbegin(), candidates.cend(), [](const QStringList& command) {
        return !QStandardPaths::findExecutable(command.first()).isEmpty();
    });
}

bool X11TrayProbe::openSettings(TrayVisibility) {
    const QList<QStringList> candidates =
        traySettingsCandidates(QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")));
    // Candidates are tried in list order until one starts. Each command holds the program first
    // and its arguments after it, so it must not be empty.
    for (const QStringList& command : candidates) {
        const QString program = QStandardPaths::findExecutable(command.first());
        if (program.isEmpty())
            continue;
        ChildProcess::Options options;
        options.program = program;
        options.arguments = command.mid(1);
        options.output = ChildProcess::Stream::Inherit;
        options.errors = ChildProcess::Stream::Inherit;
        QString error;
        // Success means the program was started, not that it showed the settings. A failed start
        // is logged and the next candidate gets its turn.
        if (ChildProcess::startDetached(options, &error))
            return true;
        qCWarning(lcTray) << "Could not open the desktop settings:" << error;
    }
    // Reached when no candidate is installed or none of the installed ones could be started.
    return false;
}
