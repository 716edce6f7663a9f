// marlune-codex: one request per run. A verb and its operands in argv, at most one JSON document on stdin,
// one on stdout; exit 0, 65 when the answer is over the output cap, 1 on failure.

#include "Bridge.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    installSignalHandlers();
    QCoreApplication::setApplicationName(QStringLiteral("marlune-codex"));
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return runBridge(args);
}
