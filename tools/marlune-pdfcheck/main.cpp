// marlune-pdfcheck: opens a PDF as the preview does and says how many pages it has. Usage:
//
//     marlune-pdfcheck <path> <milliseconds>
//
// Writes "pages <count>" and exits 0 when PDFium opened the document; exits 1 when it could not, 64 on bad
// arguments. The app stops this process once the time given is up; it also ends on its own shortly after, and
// when the thread of the app that started it goes.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QPdfDocument>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    bool ok = argc == 3;
    const qint64 ms = ok ? QByteArray(argv[2]).toLongLong(&ok) : 0;
    if (!ok || ms < 0 || ms > 10 * 60 * 1000) {
        std::fputs("usage: marlune-pdfcheck <path> <ms>\n", stderr);
        return 64;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(unsigned(ms / 1000 + 2));
    QCoreApplication app(argc, argv);
    QPdfDocument document;
    document.load(QFile::decodeName(argv[1]));
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return 1;
    std::printf("pages %d\n", document.pageCount());
    return std::fflush(stdout) == 0 ? 0 : 74;
}
