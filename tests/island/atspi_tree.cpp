// atspi-tree <pid> [window]: prints the accessible tree of the application with that process id, as another
// process (an assistive technology) sees it over AT-SPI. With a window name, only the top-level windows of that
// name are read below their own line (each object costs the application several round trips). One line per
// object, depth first:
//   <depth> TAB <role name> TAB <name> TAB <description> TAB <showing 0|1> [TAB <action name>]...
// (an action's localized name follows its name when the two differ), with tab, line feed and backslash in texts written as \t, \n and \\. At most 5000 objects and 40 levels.
// atspi-tree <pid> <window> --do <name> <action>: does the action (by its name or its localized name) of the
// first object of that name that offers it, as a screen reader does, and prints the tree read up to there.
// Exit 0 with the tree (the action done), 2 when no such application is registered, 3 when no object offers the
// action, 1 on a wrong use.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kMaxObjects = 5000;
constexpr int kMaxDepth = 40;
int g_objects = 0;
const char* g_window = nullptr;
// --do: the object's name and the action to do; done once.
const char* g_doName = nullptr;
const char* g_doAction = nullptr;
bool g_done = false;

std::string escaped(const char* text) {
    std::string out;
    for (const char* c = text ? text : ""; *c; ++c) {
        switch (*c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += *c;
        }
    }
    return out;
}

std::string take(gchar* text) {
    std::string out = escaped(text);
    g_free(text);
    return out;
}

// The names of the object's actions, each after a tab; none for an object without the action interface.
std::string actions(AtspiAccessible* object) {
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (!action)
        return {};
    std::string out;
    const gint count = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < count && i < 64; ++i) {
        const std::string name = take(atspi_action_get_action_name(action, i, nullptr));
        const std::string localized = take(atspi_action_get_localized_name(action, i, nullptr));
        out += "\t" + name;
        if (!localized.empty() && localized != name)
            out += "\t" + localized;
    }
    g_object_unref(action);
    return out;
}

// Does the named action of the object when it is the one asked for; whether it did.
bool doAsked(AtspiAccessible* object, const std::string& name) {
    if (!g_doName || g_done || name != escaped(g_doName))
        return false;
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (!action)
        return false;
    const gint count = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < count && i < 64 && !g_done; ++i) {
        gchar* plain = atspi_action_get_action_name(action, i, nullptr);
        gchar* localized = atspi_action_get_localized_name(action, i, nullptr);
        const bool match = (plain && g_ascii_strcasecmp(plain, g_doAction) == 0) ||
                           (localized && g_ascii_strcasecmp(localized, g_doAction) == 0);
        g_free(plain);
        g_free(localized);
        if (match)
            g_done = atspi_action_do_action(action, i, nullptr);
    }
    g_object_unref(action);
    return g_done;
}

void dump(AtspiAccessible* object, int depth) {
    if (!object || depth > kMaxDepth || ++g_objects > kMaxObjects)
        return;
    const std::string role = take(atspi_accessible_get_role_name(object, nullptr));
    const std::string name = take(atspi_accessible_get_name(object, nullptr));
    const std::string description = take(atspi_accessible_get_description(object, nullptr));
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    std::printf("%d\t%s\t%s\t%s\t%d%s\n", depth, role.c_str(), name.c_str(), description.c_str(),
                showing ? 1 : 0, actions(object).c_str());
    if (g_doName && (g_done || doAsked(object, name)))
        return;
    if (depth == 1 && g_window && name != escaped(g_window))
        return;
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count && g_objects <= kMaxObjects; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
        dump(child, depth + 1);
        if (child)
            g_object_unref(child);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3 && !(argc == 6 && std::string(argv[3]) == "--do"))
        return 1;
    if (argc >= 3)
        g_window = argv[2];
    if (argc == 6) {
        g_doName = argv[4];
        g_doAction = argv[5];
    }
    const long pid = std::strtol(argv[1], nullptr, 10);
    if (atspi_init() < 0)
        return 1;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint apps = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
    int found = 2;
    for (gint i = 0; i < apps && found != 0; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == guint(pid)) {
            dump(app, 0);
            found = 0;
        }
        if (app)
            g_object_unref(app);
    }
    if (desktop)
        g_object_unref(desktop);
    std::fflush(stdout);
    return found == 0 && g_doName && !g_done ? 3 : found;
}
