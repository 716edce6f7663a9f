// fake-gtk-app: another application's window made with GTK 3 (not Qt), for the desktop tests of text delivery:
// a window with a focused text entry, driven line by line on standard input, reporting on standard output. GTK
// differs from Qt where it matters here: it always exposes its widgets over AT-SPI, and it takes a keyboard grab
// of another client (a grabbed key combination held down) as the loss of its focus.
//
// Commands (one per line):
//   show     show and present the window, the entry focused; answers "ready <window id>" once it is mapped
//   quit
// Reports: "focus in|out" when the entry gains or loses focus, "text <base64 of the UTF-8 text>" whenever the
// entry's text changes.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* window = nullptr;
GtkWidget* entry = nullptr;
std::string pending;

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void changed(GtkEditable* editable, gpointer) {
    gchar* text = gtk_editable_get_chars(editable, 0, -1);
    gchar* encoded =
        g_base64_encode(reinterpret_cast<const guchar*>(text), std::char_traits<char>::length(text));
    say(std::string("text ") + encoded);
    g_free(encoded);
    g_free(text);
}

gboolean focusIn(GtkWidget*, GdkEvent*, gpointer) {
    say("focus in");
    return FALSE;
}

gboolean focusOut(GtkWidget*, GdkEvent*, gpointer) {
    say("focus out");
    return FALSE;
}

gboolean mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    say("ready " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(widget))));
    return FALSE;
}

void run(const std::string& line) {
    if (line == "show") {
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(entry);
    } else if (line == "quit") {
        gtk_main_quit();
    }
}

gboolean input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar buffer[512];
    gsize n = 0;
    const GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &n, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        gtk_main_quit(); // the test ended
        return FALSE;
    }
    pending.append(buffer, n);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        run(pending.substr(0, end));
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "fake-gtk-app");
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 80);
    entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(focusIn), nullptr);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(focusOut), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GIOChannel* channel = g_io_channel_unix_new(0);
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), input, nullptr);
    gtk_main();
    g_io_channel_unref(channel);
    return 0;
}
