// Stands in for the app in the helpers' test: starts the command line it is given as the app starts its helpers
// (ChildProcess, endsWithParent), with this process's own standard input and output, says the helper's pid on
// standard error and waits to be killed.

#include "platform/ChildProcess.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    ChildProcess::Options options;
    options.program = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i)
        options.arguments << QString::fromLocal8Bit(argv[i]);
    options.input = ChildProcess::Stream::Inherit;
    options.output = ChildProcess::Stream::Inherit;
    options.errors = ChildProcess::Stream::Null;
    options.endsWithParent = true;
    ChildProcess helper;
    if (!helper.start(options))
        return 1;
    std::fprintf(stderr, "%d\n", int(helper.pid()));
    std::fflush(stderr);
    for (;;)
        ::pause();
}
