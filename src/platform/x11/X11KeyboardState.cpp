/*
 * Reads the server's map of held keys into a bit set indexed by keycode. The connection is kept
 * between readings; a reading that gets no reply closes it, so the next one connects anew.
 */
#include "platform/x11/X11KeyboardState.h"

#include <cstdlib>

X11KeyboardState::~X11KeyboardState() {
    close();
}

std::optional<PhysicalKeyboardState::Keys> X11KeyboardState::keysDown() {
    if (!m_connection) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        // xcb_connect() returns an object even when it fails, and that one has to be released too.
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return std::nullopt; // tried again at the next reading
        }
        m_connection = c;
    }
    xcb_query_keymap_reply_t* reply =
        xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr);
    if (!reply) {
        close();
        return std::nullopt;
    }
    Keys keys;
    // Bit 2 of byte 4 is keycode 4 * 8 + 2 = 34.
    for (int byte = 0; byte < 32; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            if (reply->keys[byte] & (1 << bit))
                keys.set(size_t(byte * 8 + bit));
    std::free(reply);
    return keys;
}

std::optional<bool> X11KeyboardState::anyKeyDown(const Keys& except) {
    const std::optional<Keys> keys = keysDown();
    if (!keys)
        return std::nullopt;
    return (*keys & ~except).any();
}

void X11KeyboardState::close() {
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}
