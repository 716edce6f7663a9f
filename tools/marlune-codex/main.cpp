// marlune-codex: one request per run. A verb and its operands in argv, at most one JSON document on stdin,
// one on stdout; exit 0, 65 when the answer is over the output cap, 1 on failure.

#include "Bridge.h"
#include "platform/HelperBounds.h"

#include <QCoreApplication>

#include <malloc.h>

int main(int argc, char** argv) {
    // One request per run: the few large buffers (list pages, the kept answer) come from the heap and are
    // reused there, rather than each mapped afresh and faulted in page by page.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    installSignalHandlers();
    // Should the app be killed, SIGTERM: passed on to what the bridge started, as the runner's own would be.
    HelperBounds::endWithParent(SIGTERM);
    QCoreApplication::setApplicationName(QStringLiteral("marlune-codex"));
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return runBridge(args);
}
