// marlune-voice: the speech engine. Usage: marlune-voice <model folder> --terms-stdin
//
// Reads the hot words as the first line of standard input, loads the model folder's two recognisers, says
// {"ready":true} and then answers one command per line (Engine.h). Exit status: 0 when standard input ends,
// 64 bad arguments, 65 no valid terms line, 66 the models could not be loaded, 70 the recogniser failed,
// 74 reading or writing failed. The reason is on standard error (the library's own, where it gives one, above
// the engine's line).

#include "Engine.h"
#include "Recognizer.h"
#include "platform/HelperBounds.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kUsage = 64;
constexpr int kNoTerms = 65;
constexpr int kNoModels = 66;
constexpr int kRecogniserFailed = 70;
constexpr int kIoFailed = 74;

enum class Stage { Other, Loading, Running };
Stage stage = Stage::Other;

int fail(int status, const QString& why) {
    std::fprintf(stderr, "marlune-voice: %s\n", why.toLocal8Bit().constData());
    return status;
}

// False when the reader has gone (EPIPE): there is no one left to answer.
bool writeLine(QByteArray line) {
    line += '\n';
    const char* data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

int serve(int argc, char** argv) {
    // Busy loading or decoding, it would notice the app's end only at its next read.
    HelperBounds::endWithParent();
    // A client that goes away must show as a failed write, not end the engine mid-line.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 3 || std::strcmp(argv[2], "--terms-stdin") != 0)
        return fail(kUsage, QStringLiteral("usage: marlune-voice <model folder> --terms-stdin"));
    const QString folder = QFile::decodeName(argv[1]);

    LineReader input(STDIN_FILENO);
    QByteArray line;
    const LineReader::Read first = input.next(&line);
    if (first == LineReader::Read::End)
        return 0;
    QString error;
    const std::optional<QStringList> terms =
        first == LineReader::Read::Line ? Engine::parseTerms(line, &error) : std::nullopt;
    if (!terms)
        return fail(kNoTerms, error.isEmpty() ? QStringLiteral("no terms line") : error);

    std::unique_ptr<Recognizer> recognizer = makeSherpaRecognizer();
    stage = Stage::Loading;
    if (!recognizer->load(folder, *terms))
        return fail(kNoModels, recognizer->error());
    stage = Stage::Running;
    if (!writeLine(Engine::readyLine()))
        return 0;

    Engine engine(*recognizer);
    for (;;) {
        switch (input.next(&line)) {
        case LineReader::Read::End:
            return 0;
        case LineReader::Read::Failed:
            return fail(kIoFailed, QStringLiteral("reading standard input: %1")
                                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
        case LineReader::Read::TooLong:
            std::fprintf(stderr, "marlune-voice: a line over 1 MiB was refused\n");
            continue;
        case LineReader::Read::Line:
            break;
        }
        QByteArray reply;
        if (engine.handle(line, &reply) == Engine::Outcome::Failed)
            return fail(kRecogniserFailed, engine.error());
        if (!reply.isEmpty() && !writeLine(reply))
            return 0;
    }
}

} // namespace

// The recogniser library ends the process itself on some model faults it finds, such as a model without the
// metadata it needs or of another kind than the half it is loaded as: it flushes its reason to standard error and
// calls _Exit(-1), status 255. The engine defines _Exit, to which the library's calls bind ahead of the C
// library's, and ends with its own status and line instead: 66 while the models load, 70 once they run. The
// engine itself never calls it.
extern "C" [[noreturn]] void _Exit(int status) noexcept {
    if (stage != Stage::Other) {
        const char* why = stage == Stage::Loading
                              ? "marlune-voice: loading the models: the recogniser library gave up on them\n"
                              : "marlune-voice: the recogniser library gave up\n";
        const ssize_t ignored = ::write(STDERR_FILENO, why, std::strlen(why));
        (void)ignored;
        status = stage == Stage::Loading ? kNoModels : kRecogniserFailed;
    }
    ::_exit(status);
}

int main(int argc, char** argv) {
    return serve(argc, argv);
}
