// The history page on the real voice store in a folder of its own, the real voice controller reconciling through
// the real relay client against the fake relay server on 127.0.0.1, and reveals through the real file-manager
// client to a fake FileManager1 on the test's private session bus.
#include "DictationFixture.h"
#include "dictation/VoiceHistoryPage.h"
#include "dictation/VoiceHistoryPageModel.h"
#include "fakes/FakeFileManager.h"
#include "fakes/FakeLaunchedWindows.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/NamedControl.h"
#include "platform/dbus/FileManagerReveal.h"
#include "ui/Symbols.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include "ui/SettingsViews.h"

using testsupport::named;

namespace {

using Response = FakeRelayServer::Response;

// QUuid::toString() writes a UUID in lower case with braces. The ids are spelled the same way, so
// listed() and storedIds() can be compared with these strings as they are.
const QString kPolishedId = QStringLiteral("{6f1f8d8e-0c53-4c1e-9b8e-2a5f3c1d7e01}");
const QString kRawId = QStringLiteral("{6f1f8d8e-0c53-4c1e-9b8e-2a5f3c1d7e02}");
const QString kOldId = QStringLiteral("{6f1f8d8e-0c53-4c1e-9b8e-2a5f3c1d7e03}");
const QByteArray kGet = "/v1/polish/srv-1";
const QByteArray kPost = "/v1/polish/srv-1/delivered";

// Builds a moment from local wall-clock time, so at(2026, 3, 5, 14, 7) reads 14:07 in a row in
// whatever time zone the test runs. It goes through Unix seconds to the reference the store counts
// from.
double at(int year, int month, int day, int hour, int minute) {
    const QDateTime local(QDate(year, month, day), QTime(hour, minute));
    return VoiceHistory::secondsSinceReference(double(local.toSecsSinceEpoch()));
}

VoiceHistory entry(const QString& id, double when, const QString& raw, std::optional<QString> result = {}) {
    VoiceHistory made;
    made.id = QUuid(id);
    made.at = when;
    made.raw = raw;
    made.result = std::move(result);
    made.state = VoiceHistory::State::Delivered;
    return made;
}

// The body of the relay's answer to a lookup: a ready receipt for srv-1 and the text. A text equal
// to the stored result lets the confirmation go on to its POST; another text stops it there.
QByteArray lookup(const QString& text) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("receipt"),
                            QJsonObject{{QStringLiteral("id"), QStringLiteral("srv-1")},
                                        {QStringLiteral("state"), QStringLiteral("ready")},
                                        {QStringLiteral("deadline"), qint64(RelayWorld::kT0) + 600}}},
                           {QStringLiteral("text"), text}})
        .toJson(QJsonDocument::Compact);
}

// Members are destroyed in reverse order of declaration: the model tester, then the page, then the
// reveal client the page points to, and the base world with the store last. Keep that order when
// adding a member.
struct HistoryWorld : DictationWorld {
    FakeUrlOpener opener;
    FakeLaunchedWindows windows;
    FileManagerReveal reveal{opener, windows, QDBusConnection::sessionBus()};
    std::unique_ptr<VoiceHistoryPage> page;
    // Checks the list model's answers through every change a case makes to it.
    std::unique_ptr<QAbstractItemModelTester> modelTester;

    HistoryWorld() : DictationWorld(true) { relay.serveAccount(); }

    // Waits for the store's coroutine to end, so the next line of a case can read the stored
    // entry. A failed write aborts the whole run, because QVERIFY here would return from this
    // helper alone and let the case go on.
    void put(const VoiceHistory& stored) {
        if (!QCoro::waitFor(local->update(stored)))
            qFatal("the entry was not stored");
    }
    // A polished entry whose delivery awaits confirmation by this login.
    VoiceHistory awaiting() const {
        // reconcileFailure() compares the stored entry with a second call of this method, so
        // within one world it must give equal entries: no random ids and no current time.
        VoiceHistory made = entry(kPolishedId, at(2026, 3, 5, 14, 7), QStringLiteral("raw words"),
                                  QStringLiteral("Polished."));
        made.state = VoiceHistory::State::Ready;
        made.receipt = QStringLiteral("srv-1");
        made.owner = QStringLiteral("user@example.com");
        made.endpoint = relay.server.endpoint();
        made.digest = QString(64, QLatin1Char('a'));
        return made;
    }
    // Builds a page on what the store holds now. A second call replaces the page, so the old
    // tester is dropped first and does not outlive the page whose model it watches.
    VoiceHistoryPage& open() {
        modelTester.reset();
        page = std::make_unique<VoiceHistoryPage>(*relay.defaults, *local, c(), &board, &reveal);
        modelTester = std::make_unique<QAbstractItemModelTester>(
            model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        page->resize(700, 470);
        page->show();
        return *page;
    }
    QListView* list() const { return named<QListView>(*page, "voice-history-list"); }
    VoiceHistoryPageModel* model() const { return qobject_cast<VoiceHistoryPageModel*>(list()->model()); }
    QStringList listed() const {
        QStringList ids;
        for (int row = 0; row < model()->rowCount(); ++row)
            ids << model()->entry(row)->id.toString();
        return ids;
    }
    // The entry shown below the list, if any: the list's current one.
    std::optional<QUuid> shownID() const {
        if (named<QWidget>(*page, "voice-history-entry")->isHidden())
            return std::nullopt;
        return model()->entry(list()->currentIndex().row())->id;
    }
    // As the user picks a row of the list.
    void showEntry(const QUuid& id) const { list()->setCurrentIndex(model()->index(model()->rowOf(id))); }
    // The delete confirmation while it is open, else null.
    QMessageBox* confirmation() const {
        // findChild() also finds a closed dialog that still exists, so a case that waits for null
        // waits until the dialog is destroyed.
        return page->findChild<QMessageBox*>(QStringLiteral("voice-history-confirm"));
    }
    // The key is the Chinese source text, translated before the comparison, so the lookup follows
    // the interface language. Call it with the confirmation open; it gives null when no button has
    // that text.
    QAbstractButton* dialogButton(const QString& key) const {
        for (QAbstractButton* b : confirmation()->buttons())
            if (b->text() == tx(key.toUtf8().constData()).displayString())
                return b;
        return nullptr;
    }
    QStringList storedIds() const {
        QStringList ids;
        for (const VoiceHistory& item : local->history())
            ids << item.id.toString();
        return ids;
    }
};

} // namespace

// Each case builds a HistoryWorld of its own, so cases share nothing changeable but the interface
// language. They act through the page's widgets, found by object name, and then check the page,
// the store and the fakes.
class TestVoiceHistoryPage : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each data row as well, so the English rows of search() do not leave
    // their language to the next case.
    void init() { L10n::applyPreference(QStringLiteral("zh-Hans")); }
    void cleanupTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Texts match in any letter case, the polished text included; the date text (with its year, which the
    // row leaves out) only exactly; spaces are a query of their own.
    void search_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("listed");
        // The entry stored last comes first, whatever its date: search() stores the one from 2024
        // last and it heads the list.
        const QStringList all{kOldId, kRawId, kPolishedId};
        QTest::newRow("empty") << "zh-Hans"
                               << "" << all;
        QTest::newRow("word only in the polished text") << "zh-Hans"
                                                        << "polished" << QStringList{kPolishedId};
        QTest::newRow("transcript, other case") << "zh-Hans"
                                                << "GAMMA RAY" << QStringList{kRawId};
        QTest::newRow("year") << "zh-Hans"
                              << "2026" << QStringList{kRawId, kPolishedId};
        QTest::newRow("other year") << "zh-Hans"
                                    << "2024" << QStringList{kOldId};
        QTest::newRow("one space") << "zh-Hans"
                                   << " " << all; // every date text holds one
        // No text holds three spaces in a row. Were the query trimmed, it would be empty and list
        // all three entries.
        QTest::newRow("three spaces") << "zh-Hans"
                                      << "   " << QStringList{};
        QTest::newRow("no match") << "zh-Hans"
                                  << "delta" << QStringList{};
        // English dates carry AM or PM: 14:07 and 15:30 are PM, 9:05 is AM. The "pm" of the next
        // row is in no transcript or result either, so a match there could only come from ignoring
        // case in the date.
        QTest::newRow("date, exact case") << "en"
                                          << "PM" << QStringList{kRawId, kPolishedId};
        QTest::newRow("date, other case") << "en"
                                          << "pm" << QStringList{};
    }
    void search() {
        QFETCH(QString, language);
        QFETCH(QString, query);
        QFETCH(QStringList, listed);
        L10n::applyPreference(language);
        HistoryWorld w;
        w.put(w.awaiting()); // 2026-03-05 14:07, "raw words" / "Polished."
        w.put(entry(kRawId, at(2026, 3, 6, 15, 30), QStringLiteral("gamma ray")));
        w.put(entry(kOldId, at(2024, 12, 31, 9, 5), QStringLiteral("older")));
        VoiceHistoryPage& page = w.open();
        // Sends one key at a time, so the list goes through each prefix of the query under the
        // model tester. Nothing waits afterwards: the filter has to act on the key press itself.
        QTest::keyClicks(named<QLineEdit>(page, "voice-history-search"), query);
        QCOMPARE(w.model()->query(), query);
        QCOMPARE(w.listed(), listed);
        // What a list shows follows what it lists: the first listed entry, or nothing.
        QCOMPARE(w.shownID().has_value(), !listed.isEmpty());
        if (!listed.isEmpty())
            QCOMPARE(w.shownID()->toString(), listed.first());
    }

    // A row: month, day and time without the year; the entry below the list with the parts its fields call for.
    void rows() {
        HistoryWorld w;
        // Opened on an empty store, so each put() below has to reach the page by itself.
        VoiceHistoryPage& page = w.open();
        auto* clear = named<QAbstractButton>(page, "voice-history-clear");
        auto* copy = named<QAbstractButton>(page, "voice-history-copy");
        auto* draftLabel = named<QLabel>(page, "voice-history-draft");
        auto* rawSection = named<SettingsDisclosure>(page, "voice-history-raw-section");
        QVERIFY(!clear->isEnabled());
        QCOMPARE(w.model()->rowCount(), 0);
        QVERIFY(!w.shownID());

        VoiceHistory ready = w.awaiting();
        ready.digest.reset();
        w.put(ready);
        QVERIFY(clear->isEnabled());
        const QString line = w.model()->index(0).data().toString();
        QVERIFY2(line.startsWith(QStringLiteral("3月5日 14:07\n")), qPrintable(line));
        QVERIFY(!line.contains(QStringLiteral("2026")));
        QVERIFY(line.endsWith(QStringLiteral("Polished.")));
        QVERIFY(
            named<QAbstractButton>(page, "voice-history-reconcile")->isHidden()); // ready without a digest
        QVERIFY(draftLabel->isHidden());
        // With a result the main text is the polished one, so the transcript gets a section of its
        // own. The drafts below have no result: they show the transcript as the main text and hide
        // the section.
        QVERIFY(!rawSection->isHidden());
        QCOMPARE(named<QPlainTextEdit>(page, "voice-history-raw")->toPlainText(),
                 QStringLiteral("raw words"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(w.board.text, QStringLiteral("Polished."));

        // Both states count as a draft and must look the same. The id is the same in both rounds,
        // so the second put() updates the entry of the first, and the count stays at two until a
        // third id comes.
        for (const VoiceHistory::State& state :
             {VoiceHistory::State::Draft, VoiceHistory::State::Recording}) {
            VoiceHistory draft = entry(kRawId, at(2026, 3, 6, 9, 0), QStringLiteral("<b>only raw</b>"));
            draft.state = state;
            w.put(draft);
            // Storing an entry does not select it: without this the polished one would stay on
            // show.
            w.showEntry(draft.id);
            QVERIFY(w.model()->index(0).data().toString().contains(QStringLiteral("草稿")));
            QVERIFY(!draftLabel->isHidden());
            QVERIFY(rawSection->isHidden());
            QCOMPARE(named<QPlainTextEdit>(page, "voice-history-text")->toPlainText(),
                     QStringLiteral("<b>only raw</b>"));
            QTest::mouseClick(copy, Qt::LeftButton);
            QCOMPARE(w.board.text, QStringLiteral("<b>only raw</b>"));
        }
        // A new dictation arriving leaves the shown entry in place.
        w.put(entry(kOldId, at(2026, 3, 7, 8, 0), QStringLiteral("newest")));
        QCOMPARE(w.model()->rowCount(), 3);
        QCOMPARE(w.shownID(), std::optional<QUuid>(QUuid(kRawId)));
        // The new entry takes row 0 and moves the shown one from row 0 to row 1. The current index
        // has to move with it, as shownID() reads the entry from that row.
        QCOMPARE(w.list()->currentIndex().row(), 1);
    }

    // "删除" asks about the shown entry alone, and "取消" deletes nothing; "清空历史" deletes the whole history, not
    // only what the search lists.
    void clearAllAndCancel() {
        HistoryWorld w;
        w.put(w.awaiting());
        w.put(entry(kRawId, at(2026, 3, 6, 15, 30), QStringLiteral("gamma ray")));
        w.put(entry(kOldId, at(2024, 12, 31, 9, 5), QStringLiteral("older")));
        VoiceHistoryPage& page = w.open();

        auto* remove = named<QAbstractButton>(page, "voice-history-delete");
        auto* clear = named<QAbstractButton>(page, "voice-history-clear");
        QCOMPARE(w.shownID(), std::optional<QUuid>(QUuid(kOldId)));
        QTest::mouseClick(remove, Qt::LeftButton);
        // mouseClick() has to return with the dialog still open, so the page cannot run it in a
        // nested event loop.
        QVERIFY(w.confirmation());
        QCOMPARE(w.confirmation()->text(), QStringLiteral("删除所选文字历史及关联录音？无法撤销。"));
        QTest::mouseClick(w.dialogButton(QStringLiteral("取消")), Qt::LeftButton);
        QTRY_VERIFY(!w.confirmation());
        QCOMPARE(w.storedIds().size(), 3);
        QTest::mouseClick(remove, Qt::LeftButton);
        QTest::mouseClick(w.dialogButton(QStringLiteral("删除")), Qt::LeftButton);
        QTRY_COMPARE(w.storedIds().size(), 2);
        QVERIFY(!w.storedIds().contains(kOldId));

        // Two entries are left and the search lists one of them. If clearing went by the list, the
        // polished entry would remain and the wait for an empty store would time out.
        QTest::keyClicks(named<QLineEdit>(page, "voice-history-search"), QStringLiteral("gamma"));
        QCOMPARE(w.listed(), QStringList{kRawId});
        QTest::mouseClick(clear, Qt::LeftButton);
        QTest::mouseClick(w.dialogButton(QStringLiteral("删除")), Qt::LeftButton);
        QTRY_VERIFY(w.local->history().isEmpty());
        QVERIFY(w.listed().isEmpty());
        QVERIFY(named<QLabel>(page, "voice-history-error")->isHidden());
        QVERIFY(!clear->isEnabled());
    }

    // The entries go though a recording could not be removed; the page says so after its prefix.
    void failedDeleteShowsCleanup() {
        HistoryWorld w;
        // The name form of a recording has the id in upper case without braces, here
        // recording-6F1F8D8E-0C53-4C1E-9B8E-2A5F3C1D7E02.wav.
        const QString name =
            QStringLiteral("recording-%1.wav").arg(QUuid(kRawId).toString(QUuid::WithoutBraces).toUpper());
        VoiceHistory kept = entry(kRawId, at(2026, 3, 6, 15, 30), QStringLiteral("gamma ray"));
        kept.audio = name;
        w.put(kept);
        // A folder where the recording should be cannot be unlinked.
        QVERIFY(QDir().mkpath(w.folder + QLatin1Char('/') + name + QStringLiteral("/inside")));
        VoiceHistoryPage& page = w.open();
        auto* error = named<QLabel>(page, "voice-history-error");
        QTest::mouseClick(named<QAbstractButton>(page, "voice-history-delete"), Qt::LeftButton);
        QTest::mouseClick(w.dialogButton(QStringLiteral("删除")), Qt::LeftButton);
        QTRY_VERIFY(!error->isHidden());
        QCOMPARE(
            error->text(),
            QStringLiteral(
                "删除未完成：文字历史已删除，但关联录音清理失败；请检查目录权限后重启 Marlune 重试清理。"));
        QCOMPARE(error->textFormat(), Qt::PlainText);
        QVERIFY(w.listed().isEmpty());
    }

    // While an entry is being confirmed its button is off, on this page and on one built meanwhile: two presses
    // send one confirmation.
    void reconcileOnce() {
        HistoryWorld w;
        // The held answer keeps the confirmation open until releaseHeld(), which leaves time to
        // check the button in between. Its text equals the stored result, so the POST follows once
        // it is released.
        w.relay.server.on("GET", kGet, Response::held(200, lookup(QStringLiteral("Polished."))));
        w.relay.server.on("POST", kPost, Response{200, R"({"id":"srv-1","state":"delivered","deadline":1})"});
        w.put(w.awaiting());
        VoiceHistoryPage& page = w.open();
        auto* check = named<QAbstractButton>(page, "voice-history-reconcile");
        QVERIFY(!check->isHidden());
        QVERIFY(check->isEnabled());
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(!check->isEnabled());
        QTRY_COMPARE(w.relay.server.count("GET", kGet), 1);
        QTest::mouseClick(check, Qt::LeftButton);
        // A new page on the same store and controller sees the running confirmation, so that fact
        // has to be kept outside the page.
        VoiceHistoryPage again(*w.relay.defaults, *w.local, w.c(), &w.board, &w.reveal);
        QVERIFY(!named<QAbstractButton>(again, "voice-history-reconcile")->isEnabled());

        w.relay.server.releaseHeld();
        QTRY_COMPARE(w.local->history().value(0).state, VoiceHistory::State::Delivered);
        QCOMPARE(w.relay.server.count("GET", kGet), 1);
        QCOMPARE(w.relay.server.count("POST", kPost), 1);
        QVERIFY(check->isHidden());
        QVERIFY(named<QLabel>(page, "voice-history-error")->isHidden());
    }

    // A failed confirmation shows its reason in red above the list; the entry stays as it was.
    void reconcileFailure() {
        HistoryWorld w;
        // The server's text differs from the stored "Polished.", so the confirmation stops after
        // the lookup. No answer is set up for the POST, and none may be sent.
        w.relay.server.on("GET", kGet, Response{200, lookup(QStringLiteral("<i>Other.</i>"))});
        w.put(w.awaiting());
        VoiceHistoryPage& page = w.open();
        auto* check = named<QAbstractButton>(page, "voice-history-reconcile");
        auto* error = named<QLabel>(page, "voice-history-error");
        QTest::mouseClick(check, Qt::LeftButton);
        QTRY_VERIFY(!error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("结果不一致，未重复确认。"));
        QCOMPARE(error->palette().color(QPalette::WindowText),
                 systemColor(SystemColor::Red, colorSchemeOf(error)));
        QCOMPARE(w.relay.server.count("POST", kPost), 0);
        // Compares the whole entry: state, receipt and digest are unchanged, so the confirmation
        // can be tried again.
        QCOMPARE(w.local->history().value(0), w.awaiting());
        QTRY_VERIFY(check->isEnabled());
    }

    // A kept recording is shown by the file manager, also once its file has gone; a name of another form
    // offers nothing.
    void reveal_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("offered");
        const QString valid =
            QStringLiteral("recording-%1.wav").arg(QUuid(kRawId).toString(QUuid::WithoutBraces).toUpper());
        QTest::newRow("kept") << valid << true << true;
        // The name alone decides whether the button is offered; the page does not ask whether the
        // file exists.
        QTest::newRow("file gone") << valid << false << true;
        // The slashes would lead out of the store's folder, so this name gets no button.
        QTest::newRow("path in the name") << QStringLiteral("../recording-x.wav") << false << false;
        QTest::newRow("other file") << QStringLiteral("voice.json") << true << false;
    }
    void reveal() {
        QFETCH(QString, name);
        QFETCH(bool, file);
        QFETCH(bool, offered);
        FakeFileManager fileManager;
        QVERIFY(fileManager.isServing());
        HistoryWorld w;
        VoiceHistory kept = entry(kRawId, at(2026, 3, 6, 15, 30), QStringLiteral("gamma ray"));
        kept.audio = name;
        w.put(kept);
        const QString path = w.folder + QLatin1Char('/') + name;
        // A file already at this path is left alone, so a row cannot overwrite something the store
        // wrote.
        if (file && !QFile::exists(path))
            testsupport::writeAll(path, "RIFF");
        VoiceHistoryPage& page = w.open();
        auto* reveal = named<QAbstractButton>(page, "voice-history-reveal");
        QCOMPARE(!reveal->isHidden(), offered);
        if (!offered)
            return;
        // Attached before the click, so the signal cannot be missed. The answer comes over D-Bus,
        // which needs the event loop to run.
        QSignalSpy settled(&w.reveal, &FileManagerReveal::settled);
        QTest::mouseClick(reveal, Qt::LeftButton);
        QTRY_COMPARE(settled.size(), 1);
        QCOMPARE(fileManager.shown(), QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
        // The reveal client also holds the opener; nothing opened means the file manager alone did
        // the work.
        QVERIFY(w.opener.opened.isEmpty());
    }
};

QTEST_MAIN(TestVoiceHistoryPage)
#include "test_voice_history_page.moc"
