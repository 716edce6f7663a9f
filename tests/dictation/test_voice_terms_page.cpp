// The vocabulary page on the real voice store in a folder of its own, driven through its widgets.
#include "dictation/VoiceTermsPage.h"
#include "fakes/LogCapture.h"
#include "fakes/NamedControl.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "speech/VoiceLocal.h"
#include "speech/VoiceSettings.h"
#include "ui/SettingsViews.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTest>

using testsupport::named;

namespace {

// The built-in hot words in the order the store is expected to list them. The rows compare whole
// lists, so the order matters, and the count decides how many user terms fill the store to its
// limit.
const QStringList kBuiltIn{QStringLiteral("Marlune"), QStringLiteral("Codex"), QStringLiteral("Mac")};

// One page with its own store and settings. The page is built on references to the other two, so
// it is declared after them and destroyed before them. The log capture is a member too, so it is
// in place before the constructor body creates the page.
struct TermsWorld {
    QString folder;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<VoiceLocal> local;
    std::unique_ptr<VoiceTermsPage> page;
    LogCapture log{QStringLiteral("app.marlune.desktop.settings"), true};

    // file: voice.json as stored; empty: a fresh installation.
    explicit TermsWorld(const QByteArray& file = {}) {
        // The counter gives each world a new folder (terms-0, terms-1 and so on), so no row finds
        // the voice.json of an earlier one.
        static int n = 0;
        folder = testsupport::testRoot() + QStringLiteral("/terms-%1").arg(n++);
        QDir().mkpath(folder);
        // The file has to be on disk before the store is created on the folder below.
        if (!file.isEmpty())
            testsupport::writeAll(folder + QStringLiteral("/voice.json"), file);
        defaults = std::make_unique<Defaults>(folder + QStringLiteral("/defaults.json"));
        local = std::make_unique<VoiceLocal>(folder, defaults.get());
        page = std::make_unique<VoiceTermsPage>(*defaults, *local);
        page->resize(700, 700);
        page->show();
    }

    // Builds a voice.json with an empty history. Built-in words are not written: a file with only
    // "Foo" is expected to give Marlune, Codex, Mac, Foo.
    static QByteArray stored(const QStringList& terms, const QStringList& rejected) {
        return QJsonDocument(QJsonObject{{QStringLiteral("history"), QJsonArray()},
                                         {QStringLiteral("terms"), QJsonArray::fromStringList(terms)},
                                         {QStringLiteral("rejected"), QJsonArray::fromStringList(rejected)}})
            .toJson();
    }

    // Makes the row with exactly this text the current one, which is the row the menu and the
    // restore button then act on.
    static void choose(QListView* list, const QString& term) {
        const QModelIndexList found =
            list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, term, 1, Qt::MatchExactly);
        // A failure here returns from this function only and the calling step runs on, which is
        // why edges() checks for a failed test after each step.
        QVERIFY2(!found.isEmpty(), qPrintable(term));
        list->setCurrentIndex(found.first());
    }

    // One step as the user takes it: "type:<text>", "add" (the button), "return" (in the field),
    // "edit:<term>" and "delete:<term>" (the row's menu), "restore:<term>" (the not-learned list).
    // The changes asked of the store whose outcome the page shows, as it logs them.
    int settled() const { return log.count(QtDebugMsg, QStringLiteral("vocabulary change settled")); }

    // Performs the action, then waits until the count of settled changes has risen. "type:" and
    // "edit:" return early because they only prepare the field and the page's state, and "return"
    // must not cause a change at all.
    void step(const QString& s) {
        // Takes everything after the first colon, later colons included: "type:a:b" gives "a:b",
        // and "add" gives an empty string.
        const QString arg = s.section(QLatin1Char(':'), 1);
        // Read before the action, since a change that settled during the click itself would
        // otherwise be missed and the wait would time out.
        const int before = settled();
        auto* word = named<QLineEdit>(*page, "voice-terms-word");
        auto* menu = named<QMenu>(*page, "voice-terms-menu");
        if (s.startsWith(QLatin1String("type:"))) {
            word->setText(arg);
            return;
        }
        if (s == QLatin1String("return")) {
            // Both the main Return key and the keypad's Enter are tried. Pending events are then
            // processed so that a change they had queued could still show up in the count.
            QTest::keyClick(word, Qt::Key_Return);
            QTest::keyClick(word, Qt::Key_Enter);
            QCoreApplication::processEvents();
            QCOMPARE(settled(), before);
            return;
        }
        if (s == QLatin1String("add")) {
            QTest::mouseClick(named<QAbstractButton>(*page, "voice-terms-add"), Qt::LeftButton);
        } else if (s.startsWith(QLatin1String("edit:"))) {
            choose(named<QListView>(*page, "voice-terms-list"), arg);
            QVERIFY(named<QAbstractButton>(*page, "voice-terms-more")->isEnabled());
            // The menu is never opened; its actions are triggered by position, 0 for edit and 1
            // for delete. Reordering the page's menu breaks these steps.
            menu->actions().at(0)->trigger();
            return;
        } else if (s.startsWith(QLatin1String("delete:"))) {
            choose(named<QListView>(*page, "voice-terms-list"), arg);
            menu->actions().at(1)->trigger();
        } else if (s.startsWith(QLatin1String("restore:"))) {
            // The section starts closed, so it is opened first to bring its list and button on
            // screen for the click.
            named<SettingsDisclosure>(*page, "voice-terms-rejected-section")->setExpanded(true);
            choose(named<QListView>(*page, "voice-terms-rejected"), arg);
            QTest::mouseClick(named<QAbstractButton>(*page, "voice-terms-restore"), Qt::LeftButton);
        } else {
            QFAIL(qPrintable(s));
        }
        // Refused words are waited for as well: the rows that expect an error line also go through
        // here, so a refusal has to log a settled change too.
        QTRY_VERIFY_WITH_TIMEOUT(settled() > before, 10'000);
    }

    // Reads what the list displays, top to bottom, so that the page can be compared with the
    // store's own list.
    static QStringList rows(const QListView* list) {
        QStringList shown;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            shown << list->model()->index(row, 0).data().toString();
        return shown;
    }
};

} // namespace

class TestVoiceTermsPage : public QObject {
    Q_OBJECT
private slots:
    // Fixes the language, because edges() compares the button's label with Chinese text.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Each row gives the stored file, the steps, and then the full expected state: both lists in
    // order, the error line, the text left in the field and whether a term is still being changed.
    void edges_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("hotwords");
        QTest::addColumn<QStringList>("rejected");
        QTest::addColumn<QString>("error"); // the key; empty: no error line
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("editing");

        const QString invalid = QStringLiteral("词条不能为空、超过 120 字节，或含换行、空字符、冒号、斜杠。");
        const QString full = QStringLiteral("本地热词最多 2048 项（含内置词），请删除部分词条后重试。");
        const QByteArray fresh;
        const QByteArray foo = TermsWorld::stored({QStringLiteral("Foo")}, {});
        const QByteArray fooBar = TermsWorld::stored({QStringLiteral("Foo"), QStringLiteral("Bar")}, {});
        const QString cjk120 = QString(40, QChar(0x8BCD)); // 40 × 3 bytes
        // The list is taken by value, so appending leaves kBuiltIn as it is.
        auto plus = [](QStringList list, const QStringList& more) { return list << more; };
        QStringList many;
        // Leaves room for the built-in words, so the two together reach the limit exactly. With a
        // limit of 2048 and 3 built-in words this makes 2045 terms, t0000 to t2044.
        for (int i = 0; i < VoiceLocal::kMaxHotwords - int(kBuiltIn.size()); ++i)
            many << QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0'));

        // A refused word stays in the field as typed, here the three spaces.
        QTest::newRow("blank") << fresh << QStringList{"type:   ", "add"} << kBuiltIn << QStringList{}
                               << invalid << "   " << false;
        QTest::newRow("empty") << fresh << QStringList{"add"} << kBuiltIn << QStringList{} << invalid << ""
                               << false;
        // Only the ends lose their spaces and tabs; the space inside the term stays.
        QTest::newRow("ends trimmed") << fresh << QStringList{"type: \t Foo Bar \t", "add"}
                                      << plus(kBuiltIn, {"Foo Bar"}) << QStringList{} << ""
                                      << "" << false;
        QTest::newRow("user term again")
            << foo << QStringList{"type:Foo", "add"} << plus(kBuiltIn, {"Foo"}) << QStringList{} << ""
            << "" << false;
        // Adding a built-in word moves it behind the other built-in ones, to where the user's
        // terms go, and does not list it twice.
        QTest::newRow("built-in term becomes the user's")
            << fresh << QStringList{"type:Codex", "add"} << QStringList{"Marlune", "Mac", "Codex"}
            << QStringList{} << ""
            << "" << false;
        QTest::newRow("not-learned term taken off that list")
            << TermsWorld::stored({}, {QStringLiteral("Foo")}) << QStringList{"type:Foo", "add"}
            << plus(kBuiltIn, {"Foo"}) << QStringList{} << ""
            << "" << false;
        QTest::newRow("120 bytes") << fresh << QStringList{"type:" + cjk120, "add"}
                                   << plus(kBuiltIn, {cjk120}) << QStringList{} << ""
                                   << "" << false;
        // The limit counts UTF-8 bytes, not characters: this is only 41 characters, but 40 × 3 + 1
        // = 121 bytes.
        QTest::newRow("121 bytes") << fresh << QStringList{"type:" + cjk120 + "a", "add"} << kBuiltIn
                                   << QStringList{} << invalid << cjk120 + "a" << false;
        QTest::newRow("colon") << fresh << QStringList{"type:a:b", "add"} << kBuiltIn << QStringList{}
                               << invalid << "a:b" << false;
        QTest::newRow("slash") << fresh << QStringList{"type:a/b", "add"} << kBuiltIn << QStringList{}
                               << invalid << "a/b" << false;
        QTest::newRow("return adds nothing")
            << fresh << QStringList{"type:Foo", "return"} << kBuiltIn << QStringList{} << ""
            << "Foo" << false;
        QTest::newRow("changed term moves to the end, its old form not learned")
            << fooBar << QStringList{"edit:Foo", "type:Zed", "add"} << plus(kBuiltIn, {"Bar", "Zed"})
            << QStringList{"Foo"} << ""
            << "" << false;
        QTest::newRow("saved unchanged stays in place")
            << fooBar << QStringList{"edit:Foo", "add"} << plus(kBuiltIn, {"Foo", "Bar"}) << QStringList{}
            << ""
            << "" << false;
        // A refused save does not end the change: the button still says save, and the stored term
        // is untouched.
        QTest::newRow("emptied change keeps changing")
            << foo << QStringList{"edit:Foo", "type:", "add"} << plus(kBuiltIn, {"Foo"}) << QStringList{}
            << invalid << "" << true;
        // Choosing a second row to edit drops the first change, so only Bar is replaced and Foo is
        // neither altered nor rejected.
        QTest::newRow("another row while changing")
            << fooBar << QStringList{"edit:Foo", "edit:Bar", "type:Zed", "add"}
            << plus(kBuiltIn, {"Foo", "Zed"}) << QStringList{"Bar"} << ""
            << "" << false;
        QTest::newRow("built-in deleted") << fresh << QStringList{"delete:Codex"}
                                          << QStringList{"Marlune", "Mac"} << QStringList{"Codex"} << ""
                                          << "" << false;
        // Codex returns between Marlune and Mac, not at the end.
        QTest::newRow("built-in taken back at its place")
            << foo << QStringList{"delete:Codex", "restore:Codex"} << plus(kBuiltIn, {"Foo"}) << QStringList{}
            << ""
            << "" << false;
        // Unlike a built-in word, a user's term only leaves the not-learned list when taken back;
        // it has to be added again to become a hot word.
        QTest::newRow("user term deleted and taken back stays out")
            << foo << QStringList{"delete:Foo", "restore:Foo"} << kBuiltIn << QStringList{} << ""
            << "" << false;
        QTest::newRow("2048 hot words") << TermsWorld::stored(many, {}) << QStringList{"type:New", "add"}
                                        << plus(kBuiltIn, many) << QStringList{} << full << "New" << false;
        // The first "add" finds an empty field and raises the error line, which the later
        // successful add must clear.
        QTest::newRow("error line gone after an add") << fresh << QStringList{"add", "type:Foo", "add"}
                                                      << plus(kBuiltIn, {"Foo"}) << QStringList{} << ""
                                                      << "" << false;
        QTest::newRow("error line gone after a delete")
            << fresh << QStringList{"add", "delete:Codex"} << QStringList{"Marlune", "Mac"}
            << QStringList{"Codex"} << ""
            << "" << false;
        QTest::newRow("error line gone after a take-back")
            << TermsWorld::stored({}, {QStringLiteral("Foo")}) << QStringList{"add", "restore:Foo"}
            << kBuiltIn << QStringList{} << ""
            << "" << false;
        // With a file that is not JSON the built-in words are still listed, but the delete fails
        // and both lists stay as they were.
        QTest::newRow("a failed delete says so") << QByteArray("{ not json") << QStringList{"delete:Codex"}
                                                 << kBuiltIn << QStringList{} << "删除失败。"
                                                 << "" << false;
    }
    void edges() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, hotwords);
        QFETCH(QStringList, rejected);
        QFETCH(QString, error);
        QFETCH(QString, field);
        QFETCH(bool, editing);
        TermsWorld w(file);
        for (const QString& s : steps) {
            w.step(s);
            if (QTest::currentTestFailed())
                return;
        }
        // Store and page are checked separately, so a page that shows an outdated list fails even
        // when the store is right.
        QCOMPARE(w.local->hotwords(), hotwords);
        QCOMPARE(TermsWorld::rows(named<QListView>(*w.page, "voice-terms-list")), hotwords);
        QCOMPARE(w.local->rejected(), rejected);
        QCOMPARE(TermsWorld::rows(named<QListView>(*w.page, "voice-terms-rejected")), rejected);
        auto* errorLine = named<QLabel>(*w.page, "voice-terms-error");
        // isHidden() tells whether the label itself was hidden, whatever the state of its parents.
        QCOMPARE(errorLine->isHidden(), error.isEmpty());
        if (!error.isEmpty()) {
            // The column holds the localization key, so it goes through the same lookup to get the
            // text for the current language.
            QCOMPARE(errorLine->text(), tx(error.toUtf8().constData()).displayString());
            QCOMPARE(errorLine->textFormat(), Qt::PlainText);
        }
        QCOMPARE(named<QLineEdit>(*w.page, "voice-terms-word")->text(), field);
        // A term being changed shows as the button's "保存".
        QCOMPARE(named<QAbstractButton>(*w.page, "voice-terms-add")->text(),
                 editing ? QStringLiteral("保存") : QStringLiteral("添加"));
    }

    // Off on a fresh installation; the switch writes the setting at once. The not-learned list starts closed.
    void autoTermsSwitch() {
        TermsWorld w;
        auto* learn = named<QAbstractButton>(*w.page, "voice-terms-learn");
        QVERIFY(!learn->isChecked());
        QVERIFY(!named<SettingsDisclosure>(*w.page, "voice-terms-rejected-section")->isExpanded());
        QTest::mouseClick(learn, Qt::LeftButton);
        // Read from the Defaults object the page was given, with no wait after the click. The
        // second click checks the way back to off.
        QVERIFY(Setting::voiceAutoTerms.value(*w.defaults));
        QTest::mouseClick(learn, Qt::LeftButton);
        QVERIFY(!Setting::voiceAutoTerms.value(*w.defaults));
    }
};

// Creates the QApplication the widgets need and runs the slots. The moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestVoiceTermsPage)
#include "test_voice_terms_page.moc"
