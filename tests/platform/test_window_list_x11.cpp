#include "platform/x11/X11Support.h"
#include "platform/x11/X11WindowList.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Another client's windows, announced as a window manager would: the active one on the root window and their
// states on each.
class Desktop {
public:
    Desktop() : c(xcb_connect(nullptr, nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        for (xcb_window_t& w : windows) {
            w = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 100, 100, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        }
        sync();
    }
    ~Desktop() {
        xcb_delete_property(c, root, atom("_NET_ACTIVE_WINDOW"));
        for (xcb_window_t w : windows)
            xcb_destroy_window(c, w);
        sync();
        xcb_disconnect(c);
    }
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return a;
    }
    void setActive(xcb_window_t w) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &w);
        sync();
    }
    void setStates(xcb_window_t w, std::initializer_list<const char*> names) {
        std::vector<xcb_atom_t> atoms;
        for (const char* name : names)
            atoms.push_back(atom(name));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.data());
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_connection_t* c;
    xcb_window_t root = 0;
    xcb_window_t windows[2] = {};
};

// What this application asked of the server has been done.
void syncOwn() {
    x11::take<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply, x11::connection(),
                                           xcb_get_input_focus(x11::connection()));
}

} // namespace

// The desktop's window list on Xvfb: watched, it hears another window become active and the active window's
// state change (a window going fullscreen); the state of a window no longer active is not listened to.
class TestWindowListX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
    }

    void watchHearsTheActiveWindow() {
        Desktop desktop;
        const xcb_window_t first = desktop.windows[0];
        const xcb_window_t second = desktop.windows[1];
        desktop.setActive(first);
        X11WindowList list;
        QSignalSpy changed(&list, &WindowList::changed);
        list.setWatched(true);
        syncOwn();

        desktop.setStates(first, {"_NET_WM_STATE_FULLSCREEN"});
        QTRY_VERIFY(changed.count() > 0);

        changed.clear();
        desktop.setActive(second);
        QTRY_VERIFY(changed.count() > 0);
        syncOwn(); // the first window is no longer listened to, the second is

        // A change of the first window's state is not heard; one of the second's, made after it, is, alone.
        changed.clear();
        desktop.setStates(first, {});
        desktop.setStates(second, {"_NET_WM_STATE_FULLSCREEN"});
        QTRY_VERIFY(changed.count() > 0);
        syncOwn();
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);

        // Unwatched nothing is heard: a change made after one that would be heard is not.
        list.setWatched(false);
        syncOwn();
        changed.clear();
        desktop.setStates(second, {});
        desktop.setActive(first);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
    }
};

QTEST_MAIN(TestWindowListX11)
#include "test_window_list_x11.moc"
