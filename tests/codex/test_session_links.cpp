/*
 * Checks how a file of session ids and labels is read and when it is refused. The parse rows give
 * bytes straight to SessionLinks::parse(), which yields the entries or nothing at all. The other
 * tests put a file, a folder or nothing in a directory of their own before constructing
 * SessionLinks, wait for its load, and look at the entries, the error and what is left on disk.
 * One bad entry refuses the whole file, and a refused file must stay as it was.
 */
#include "codex/SessionLinks.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace testsupport;

namespace {
// The two ids differ only in the last digit and contain letters, so their upper-case forms are
// different strings.
const QString kA = QStringLiteral("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
const QString kB = QStringLiteral("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");

// Nothing is escaped, so an id or label with a quote or backslash would give broken JSON.
QByteArray entry(const QString& id, const QString& label) {
    return QStringLiteral("{\"id\":\"%1\",\"label\":\"%2\"}").arg(id, label).toUtf8();
}
} // namespace

class TestSessionLinks : public QObject {
    Q_OBJECT
    QString m_dir;

    // Loading may finish after the constructor returns, so this waits for the signal unless it is
    // done already. A failed check in here returns from this helper only; the calling test goes
    // on.
    void load(SessionLinks& links) {
        if (!links.loaded()) {
            QSignalSpy spy(&links, &SessionLinks::loadedChanged);
            QVERIFY(spy.wait(5000));
        }
        QVERIFY(links.loaded());
    }

private slots:
    // The expected error texts are in Chinese, so the language must not depend on the machine.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Qt Test calls this before each test function and each data row. The directory must exist
    // before a test writes its file there.
    void init() {
        m_dir = testRoot() + QStringLiteral("/links-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(QDir().mkpath(m_dir));
    }

    void parse_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count"); // -1: refused
        // Sixty user-perceived characters: accented letters (e + U+0301) and a family emoji count once each.
        const QString family =
            QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
        const QString accented = QStringLiteral("e\u0301");
        QString sixty;
        // Thirty pairs make 60 characters as a reader counts them but 300 UTF-16 units (8 for the
        // family, 2 for the letter), so a limit on the string's size would refuse this label.
        for (int i = 0; i < 30; ++i)
            sixty += family + accented;
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        QTest::newRow("two entries in order") << "[" + entry(kA, "甲") + "," + entry(kB, "乙") + "]" << 2;
        // A repeated id refuses the file; neither label is picked over the other.
        QTest::newRow("same id twice") << "[" + entry(kA, "甲") + "," + entry(kA, "乙") + "]" << -1;
        QTest::newRow("upper and lower case are two ids")
            << "[" + entry(kA, "甲") + "," + entry(kA.toUpper(), "乙") + "]" << 2;
        QTest::newRow("60 characters") << "[" + entry(kA, sixty) + "]" << 1;
        QTest::newRow("61 characters") << "[" + entry(kA, sixty + QStringLiteral("x")) + "]" << -1;
        // Labels are not trimmed: spaces count as characters, and only a label of length zero is
        // refused.
        QTest::newRow("label of spaces") << "[" + entry(kA, "   ") + "]" << 1;
        QTest::newRow("empty label") << "[" + entry(kA, "") + "]" << -1;
        QTest::newRow("id abc") << "[" + entry("abc", "甲") + "]" << -1;
        // QUuid would read the braced form, so parsing with it is not a sufficient check of an id.
        QTest::newRow("braced id") << "[" + entry("{" + kA + "}", "甲") + "]" << -1;
        QTest::newRow("missing label") << QByteArray("[{\"id\":\"") + kA.toUtf8() + "\"}]" << -1;
        QTest::newRow("label not a string")
            << QByteArray("[{\"id\":\"") + kA.toUtf8() + "\",\"label\":3}]" << -1;
        QTest::newRow("extra key ignored")
            << QByteArray("[{\"id\":\"") + kA.toUtf8() + "\",\"label\":\"x\",\"note\":1}]" << 1;
        QTest::newRow("object at top") << QByteArray("{}") << -1;
        QTest::newRow("element not an object") << QByteArray("[1]") << -1;
        QTest::newRow("not JSON") << QByteArray("[{") << -1;
    }
    void parse() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        const auto links = SessionLinks::parse(bytes);
        // Refused means no value, unlike the empty array, which gives a list of no entries.
        if (count < 0) {
            QVERIFY(!links);
            return;
        }
        QVERIFY(links);
        QCOMPARE(links->size(), count);
        if (count == 2 && links->at(0).label == QStringLiteral("甲"))
            QCOMPARE(links->at(1).label, QStringLiteral("乙"));
    }

    void noFileMeansNoLabelsAndNoError() {
        SessionLinks links(m_dir);
        load(links);
        QVERIFY(links.entries().isEmpty());
        QVERIFY(!links.error());
        // Loading must not create the file either.
        QVERIFY(!QFile::exists(links.file()));
    }

    void validFileLoadsInOrder() {
        // The greater id stands first, so a list sorted by id would fail the comparison below.
        writeAll(m_dir + "/session-links.json", "[" + entry(kB, "乙") + "," + entry(kA, "甲") + "]");
        SessionLinks links(m_dir);
        QCOMPARE(links.file(), m_dir + "/session-links.json");
        load(links);
        QCOMPARE(links.entries(), (QList<SessionLink>{{kB, "乙"}, {kA, "甲"}}));
        QCOMPARE(links.label(kA), std::optional<QString>("甲"));
        // Lookup is by exact text, in line with parse() taking the two cases as two ids.
        QCOMPARE(links.label(kA.toUpper()), std::nullopt);
        QVERIFY(!links.error());
    }

    void refusedFileIsKeptByteForByte_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("id abc") << "[" + entry("abc", "甲") + "]";
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage");
        // Spaces after the array are still valid JSON, so only the size can be the cause of
        // refusal.
        QTest::newRow("over 1 MiB") << "[" + entry(kA, "甲") + "]" + QByteArray(1024 * 1024, ' ');
    }
    void refusedFileIsKeptByteForByte() {
        QFETCH(QByteArray, bytes);
        const QString path = m_dir + "/session-links.json";
        writeAll(path, bytes);
        // Taken before the load, so that rewriting the same bytes would show as well.
        const QDateTime modified = QFileInfo(path).lastModified();
        SessionLinks links(m_dir);
        load(links);
        QVERIFY(links.entries().isEmpty());
        QCOMPARE(links.errorText(), QStringLiteral("会话关联读取失败，原文件已保留。"));
        // Made after the load, so it counts only the change of language. One signal is expected,
        // which lets a view fetch the text in the new language.
        QSignalSpy errors(&links, &SessionLinks::errorChanged);
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(links.errorText(),
                 QStringLiteral("Could not read the session links; the original file was kept."));
        // Back to Chinese, which the next data row expects.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(readAll(path), bytes);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
    }

    void folderInPlaceOfTheFileIsRefused() {
        // Makes a folder under the file's name. Something is there but cannot be read as a file,
        // so this is an error, while an absent file is not.
        QVERIFY(QDir().mkpath(m_dir + "/session-links.json"));
        SessionLinks links(m_dir);
        load(links);
        QVERIFY(links.entries().isEmpty());
        QVERIFY(links.error());
    }
};

QTEST_GUILESS_MAIN(TestSessionLinks)
#include "test_session_links.moc"
