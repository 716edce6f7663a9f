/*
 * Drives an answer view with real X11 input from xdotool and checks how the application responds.
 * One test carries its state from step to step: a click on a link opens the shared preview, a
 * click on the resource card opens it again, then a drag and Ctrl+C put the last paragraph on the
 * clipboard. Points are found in widget coordinates, turned global and sent by a separate process,
 * so the results are polled for while the event loop runs.
 */
#include "content/ReplyAnswerText.h"
#include "content/ReplyMarkdownBlocks.h"
#include "content/ReplyResourceCard.h"
#include "content/ReplyResourceList.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "ui/IslandSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// execute() blocks until the program ends, so Qt handles the resulting events only once a waiting
// macro spins the event loop. A failed start or a crash gives a negative value, which is false
// here too.
bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QStringList at(QPoint global) {
    return {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())};
}

const char* const kAnswer = "# 改动\n\n入口在 [主程序](src/main.cpp)，请先看它。\n\n"
                            "这一段用来拖动选择文字。\n";

QString cwd() {
    return testsupport::testRoot() + QStringLiteral("/work");
}

// Probes every second pixel in both directions, row by row from the top, and returns the first hit
// in the view's own coordinates. The target is compared as the view reports it, here a relative
// path.
std::optional<QPoint> linkPoint(const ReplyTextCanvas& view, const QString& target) {
    for (int y = 0; y < view.height(); y += 2) {
        for (int x = 0; x < view.width(); x += 2) {
            if (view.linkAt(QPointF(x, y)) == target)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

} // namespace

// The answer view in a real window on a real X display: the pointer and keys arrive through the X server.
class TestAnswerViewsX11 : public QObject {
    Q_OBJECT

    std::unique_ptr<Defaults> m_defaults;

private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, so xdotool is not run on other platforms.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY(QDir().mkpath(cwd() + "/src"));
        testsupport::writeAll(cwd() + "/src/main.cpp", "int main() { return 0; }\n");
        m_defaults = std::make_unique<Defaults>(testsupport::testRoot() + "/defaults.json");
    }

    void clicksDragsAndCopies() {
        ResultPreview& preview = ResultPreview::shared(); // on the desktop's window traits and screens
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* answer = new ReplyAnswerText(ReplyAnswerInput{QString::fromUtf8(kAnswer), cwd(), {}},
                                           ReplyAnswerText::Options{false, true}, &preview, m_defaults.get());
        layout->addWidget(answer);
        window.setGeometry(100, 100, 480, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Parsing may have finished already; waiting for the signal then would only time out.
        if (!answer->document()) {
            QSignalSpy parsed(answer, &ReplyAnswerText::documentChanged);
            QVERIFY(parsed.wait(10000));
        }
        ReplyMarkdownBlocks* blocks = answer->firstBlocks();
        // The window is 480 wide, so a width over 400 means the layout was applied before link
        // positions are read.
        QTRY_VERIFY(blocks->isVisible() && blocks->width() > 400);

        const std::optional<QPoint> link = linkPoint(*blocks, QStringLiteral("src/main.cpp"));
        QVERIFY(link);
        QVERIFY(xdotool(at(blocks->mapToGlobal(*link)) << "click"
                                                       << "1"));
        const QUrl file = QUrl::fromLocalFile(cwd() + "/src/main.cpp");
        QTRY_VERIFY(preview.resource() && preview.panel() && preview.panel()->isVisible());
        QCOMPARE(preview.resource()->url, file);
        QVERIFY(QTest::qWaitForWindowExposed(preview.panel()));
        // save() creates no missing folders; the grab at the end relies on this one too.
        QDir().mkpath(testpaths::testBinDir(u"/../renders"));
        QVERIFY(preview.panel()->grab().save(testpaths::testBinDir(u"/../renders/answer-x11-preview.png")));

        QTRY_VERIFY(answer->resourceList() && answer->resourceList()->card(0));
        ReplyResourceCard* card = answer->resourceList()->card(0);
        // Without this close, the check after the card's click would pass on the preview the link
        // had opened, since both show the same file.
        preview.close(true);
        QTRY_VERIFY(!preview.panel() || !preview.panel()->isVisible());
        QVERIFY(!preview.resource());
        QVERIFY(xdotool(at(card->mapToGlobal(QPoint(60, 20))) << "click"
                                                              << "1"));
        QTRY_VERIFY(preview.resource() && preview.panel() && preview.panel()->isVisible());
        QCOMPARE(preview.resource()->url, file);
        // The panel took the keyboard: give it back to the answer's window.
        preview.close(true);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Drag across the last paragraph, then Ctrl+C.
        const qsizetype last = blocks->blocks().size() - 1;
        const QRectF row = blocks->blockRect(last);
        const QPoint from = blocks->mapToGlobal(QPoint(1, qRound(row.center().y())));
        const QPoint to = blocks->mapToGlobal(QPoint(blocks->width() - 2, qRound(row.center().y())));
        // The button stays down between the two xdotool calls, so the second one's move arrives as
        // a drag.
        QVERIFY(xdotool(at(from) << "mousedown"
                                 << "1"));
        QVERIFY(xdotool(at(to) << "mouseup"
                               << "1"));
        QTRY_COMPARE(blocks->selectedText(), QStringLiteral("这一段用来拖动选择文字。"));
        // The keys go to the window that has the X focus, hence the activation above.
        QVERIFY(xdotool({"key", "--clearmodifiers", "ctrl+c"}));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("这一段用来拖动选择文字。"));

        QVERIFY(window.grab().save(testpaths::testBinDir(u"/../renders/answer-x11.png")));
    }
};

QTEST_MAIN(TestAnswerViewsX11)
#include "test_answer_views_x11.moc"
