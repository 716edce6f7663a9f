// Run by the idle-cost script beside the app (not a test): a bare Qt Widgets window, the floor the app's
// resident memory is compared with. It shows one small window and waits until it is ended. Its text is Chinese
// and Latin, as the app's is, so that it loads the same fonts (the CJK one among them).

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Marlune 任务进展"));
    window.resize(320, 80);
    window.show();
    return app.exec();
}
