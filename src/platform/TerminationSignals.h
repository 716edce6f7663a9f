#pragma once

#include <functional>

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C, a closed terminal or a logout) run `handler` on the main thread instead of killing the
// process, so pending settings and drafts are written and services stop in order. Call once, after the
// application object exists.
void installTerminationHandler(std::function<void()> handler);
