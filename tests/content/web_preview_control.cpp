// The control of test_web_preview_x11: a plain web view loading the same page, to show that the page's leak
// vectors do reach the server when nothing stops them. Exits 0 once the page's load has ended.
#include <QApplication>
#include <QTimer>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QWebEngineView view;
    view.resize(600, 500);
    QObject::connect(&view, &QWebEngineView::loadFinished, &app,
                     [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
    view.load(QUrl(QString::fromUtf8(argv[1])));
    view.show();
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    return QApplication::exec();
}
