// Delivering a dictation's result: the fill into another application's field on the fake accessibility tree,
// the watch that learns the user's corrections of it, the raw transcript once instead of the polished text, and
// the fill of whatever input has the focus now.
#include "DictationFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

namespace {

using Response = FakeRelayServer::Response;

const QString kRaw = QStringLiteral("raw words");
const QString kSaid = QStringLiteral("please call the helper in MainWindow now");

QByteArray polishAnswer(const QString& text) {
    QJsonObject answer{
        {QStringLiteral("receipt"), QJsonObject{{QStringLiteral("id"), QStringLiteral("srv-1")},
                                                {QStringLiteral("state"), QStringLiteral("ready")},
                                                {QStringLiteral("deadline"), qint64(RelayWorld::kT0) + 60}}},
        {QStringLiteral("text"), text}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

} // namespace

// The other application's field holds "ab " and "\nend" around its caret; a paste lands at the caret.
struct DeliveryWorld : DictationWorld {
    explicit DeliveryWorld(bool signedIn = false) : DictationWorld(signedIn) {
        field->text = QStringLiteral("ab \nend");
        field->caret = 3;
        keys.onPaste = [this] {
            board.fetch();
            QString text = *field->text;
            text.insert(field->caret, board.text);
            field->text = text;
            field->caret += board.text.size();
        };
    }
    // Polish mode: the service turns the transcript into polished (the confirmation is not answered, so the
    // entry keeps its digest).
    void polishInto(const QString& polished) {
        Setting::voiceMode.set(QStringLiteral("polish"), *relay.defaults);
        relay.server.on("POST", "/v1/polish", Response{200, polishAnswer(polished)});
    }
    // A polished dictation is delivered once its confirmation was tried (the server does not know it).
    bool delivered() {
        return settle() && QTest::qWaitFor(
                               [this] {
                                   const QString key = c().messageText().key;
                                   return !c().filling() && key != QStringLiteral("结果已保存在本机。");
                               },
                               10'000);
    }
    // The user's edit: the caret stays where it can be.
    void type(const QString& text) {
        field->text = text;
        field->caret = std::min<qint64>(field->caret, text.size());
    }
    QString fieldText() const { return *field->text; }
    // Waits until the watch has read the field at least once more.
    bool sampled() {
        const int before = accessibility.textReads;
        return QTest::qWaitFor([&] { return accessibility.textReads > before; }, 5000);
    }
    ReplyCapture reply(const QString& thread, qsizetype location, qsizetype length = 0) {
        ReplyCapture capture;
        capture.draft = drafts->draft(thread);
        capture.location = location;
        capture.length = length;
        return capture;
    }
};

using Setup = std::function<void(DeliveryWorld&)>;
Q_DECLARE_METATYPE(Setup)

class TestVoiceDelivery : public QObject {
    Q_OBJECT
private slots:
    // The raw transcript instead of the polished text is offered only where it cannot land beside a text that
    // already arrived.
    void rawOnceOffered_data() {
        QTest::addColumn<Setup>("setUp");
        QTest::addColumn<bool>("offered");
        QTest::newRow("after a confirmed fill") << Setup([](DeliveryWorld& w) {
            w.polishInto(QStringLiteral("Polished."));
            QVERIFY(w.record(w.c().captureInput()));
            w.c().finish();
            QVERIFY(w.delivered());
            QVERIFY(w.c().filled());
        }) << false;
        QTest::newRow("after an unconfirmed paste") << Setup([](DeliveryWorld& w) {
            w.polishInto(QStringLiteral("Polished."));
            w.keys.onPaste = [&w] { w.board.fetch(); };
            QVERIFY(w.record(w.c().captureInput()));
            w.c().finish();
            QVERIFY(w.delivered());
            QVERIFY(w.c().fillUnconfirmed());
        }) << false;
        QTest::newRow("raw mode") << Setup([](DeliveryWorld& w) {
            QVERIFY(w.record(w.c().captureInput()));
            w.field->text = QStringLiteral("ab x\nend"); // the fill is refused: not filled, not unconfirmed
            w.c().finish();
            QVERIFY(w.settle());
        }) << false;
        QTest::newRow("text is the transcript, no destination") << Setup([](DeliveryWorld& w) {
            w.polishInto(kRaw);
            QVERIFY(w.dictate());
        }) << false;
        QTest::newRow("cleanup pending") << Setup([](DeliveryWorld& w) {
            w.polishInto(QStringLiteral("Polished."));
            QVERIFY(w.record());
            // A folder where the recording was cannot be removed as a file.
            const QString path = *w.c().audioPath();
            QTRY_VERIFY(QFile::exists(path));
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
            w.c().finish();
            QVERIFY(w.settle());
            QVERIFY(w.c().audioCleanupPending());
        }) << false;
        QTest::newRow("polished, no destination") << Setup([](DeliveryWorld& w) {
            w.polishInto(QStringLiteral("Polished."));
            QVERIFY(w.dictate());
        }) << true;
    }
    void rawOnceOffered() {
        QFETCH(Setup, setUp);
        QFETCH(bool, offered);
        DeliveryWorld w(true);
        w.finals({kRaw});
        setUp(w);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(w.delivered());
        QCOMPARE(w.c().canUseRawOnce(), offered);
        const QString field = w.fieldText();
        const QString shown = w.c().text();
        const int pastes = w.keys.pastes;
        w.c().useRawOnce();
        QVERIFY(w.settle());
        QCOMPARE(w.keys.pastes, pastes);
        QCOMPARE(w.fieldText(), field);
        QCOMPARE(w.c().text(), offered ? kRaw : shown);
        QVERIFY(!w.c().canUseRawOnce());                                     // offered once at most
        QCOMPARE(Setting::voiceMode.value(*w.relay.defaults), w.c().mode()); // the mode stays
    }

    // Offered after a fill that did not arrive: the transcript goes into the same field.
    void rawOnceIntoTheSameField() {
        DeliveryWorld w(true);
        w.finals({kRaw});
        w.polishInto(QStringLiteral("Polished."));
        QVERIFY(w.record(w.c().captureInput()));
        w.field->text = QStringLiteral("ab x\nend"); // moved on before the paste: refused
        w.c().finish();
        QVERIFY(w.delivered());
        QCOMPARE(w.c().text(), QStringLiteral("Polished."));
        QCOMPARE(w.c().messageText().values.value(0),
                 codexInputErrorText(CodexInputError::Changed).displayString());
        QVERIFY(w.c().canUseRawOnce());
        w.field->text = QStringLiteral("ab \nend"); // back as captured
        w.c().useRawOnce();
        QVERIFY(w.settle());
        QVERIFY(w.c().filled());
        QCOMPARE(w.fieldText(), QStringLiteral("ab raw words\nend"));
        QCOMPARE(w.c().text(), kRaw);
        QCOMPARE(w.c().entry()->result, std::optional<QString>(QStringLiteral("Polished.")));
        QCOMPARE(w.c().mode(), QStringLiteral("polish"));
    }

    // A polished text the reply store refuses for its size shows the store's reason; the transcript then goes
    // into the draft's captured selection.
    void rawOnceIntoTheDraftAfterASizeRefusal() {
        DeliveryWorld w(true);
        const QString thread = QStringLiteral("t1");
        // The longest draft the store takes, less five characters.
        qsizetype fits = ReplyDrafts::kMaxDraftBytes - 4096;
        qsizetype over = ReplyDrafts::kMaxDraftBytes + 1;
        while (over - fits > 1) {
            const qsizetype mid = (fits + over) / 2;
            (w.drafts->edit(thread, QString(mid, QLatin1Char('x'))) ? fits : over) = mid;
        }
        const QString before = QString(fits - 5 - 4, QLatin1Char('x')) + QStringLiteral("[ab]");
        QVERIFY(w.drafts->edit(thread, before));
        w.finals({QStringLiteral("ok")});
        w.polishInto(QStringLiteral("A polished text."));
        // "ab" selected.
        VoiceController::InputCapture capture;
        capture.reply = w.reply(thread, before.size() - 3, 2);
        QVERIFY(w.record(capture));
        w.c().finish();
        QVERIFY(w.delivered());
        QCOMPARE(w.c().text(), QStringLiteral("A polished text."));
        QCOMPARE(w.c().messageText(), tx("草稿过长，这次修改未保存。"));
        QVERIFY(!w.c().filled());
        QCOMPARE(w.drafts->draft(thread).text, before);
        QVERIFY(w.c().canUseRawOnce());
        w.c().useRawOnce();
        QTRY_VERIFY(w.c().filled());
        QCOMPARE(w.drafts->draft(thread).text, before.left(before.size() - 3) + QStringLiteral("ok]"));
    }

    // The fill's outcomes, and what a second fill of the same text may do after each.
    void fillOutcomes_data() {
        QTest::addColumn<Setup>("onPaste");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("unconfirmed");
        QTest::addColumn<bool>("refill");
        QTest::newRow("confirmed") << Setup([](DeliveryWorld&) {}) << true << false << false;
        QTest::newRow("not confirmed")
            << Setup([](DeliveryWorld& w) { w.keys.onPaste = [&w] { w.board.fetch(); }; }) << false << true
            << false;
        QTest::newRow("field changed")
            << Setup([](DeliveryWorld& w) { w.field->text = QStringLiteral("ab y\nend"); }) << false << false
            << true;
    }
    void fillOutcomes() {
        QFETCH(Setup, onPaste);
        QFETCH(bool, filled);
        QFETCH(bool, unconfirmed);
        QFETCH(bool, refill);
        DeliveryWorld w;
        w.finals({kSaid});
        QVERIFY(w.record(w.c().captureInput()));
        onPaste(w);
        w.c().finish();
        QVERIFY(w.settle());
        QCOMPARE(w.c().filled(), filled);
        QCOMPARE(w.c().fillUnconfirmed(), unconfirmed);
        QCOMPARE(deliveryOf(w.c()).watching(), filled);
        QCOMPARE(w.c().messageText().key, filled ? QStringLiteral("已填入{0}，检查后手动发送。")
                                                 : QStringLiteral("{0}文字已保留，可复制或收起。"));
        if (unconfirmed)
            QCOMPARE(w.c().messageText().values.value(0),
                     codexInputErrorText(CodexInputError::Unconfirmed).displayString());
        QCOMPARE(w.c().canFillCurrentInput(), refill);
        const int pastes = w.keys.pastes;
        const LocalizedText message = w.c().messageText();
        w.c().fillCurrentInput();
        QVERIFY(w.settle());
        if (!refill) {
            QCOMPARE(w.keys.pastes, pastes);
            QCOMPARE(w.c().messageText(), message);
        } else {
            QCOMPARE(w.keys.pastes, pastes + 1);
            QVERIFY(w.c().filled());
        }
    }

    // A fill overtaken by the controller's stop only ends: nothing else it would have set changes.
    void supersededFill() {
        DeliveryWorld w;
        w.finals({kSaid});
        QVERIFY(w.record(w.c().captureInput()));
        // The controller stops while the paste is read back (and never confirmed).
        bool stopped = false;
        w.keys.onPaste = [&w, &stopped] {
            w.board.fetch();
            QTimer::singleShot(0, w.controller.get(), [&w, &stopped] {
                QVERIFY(w.c().filling());
                QCOMPARE(w.c().messageText().key, QStringLiteral("正在填入 {0}…"));
                w.c().stop();
                stopped = true;
            });
        };
        w.c().finish();
        QTRY_VERIFY(stopped);
        const LocalizedText filling = w.c().messageText();
        QCOMPARE(filling.key, QStringLiteral("正在填入 {0}…"));
        QTRY_VERIFY(!w.c().filling());
        QVERIFY(!w.c().filled());
        QVERIFY(!w.c().fillUnconfirmed());
        QVERIFY(!deliveryOf(w.c()).watching());
        QCOMPARE(w.c().messageText(), filling);
    }

    // Each row: field texts the user leaves for a while (fake clock seconds), the candidates after each, and
    // whether the watch still samples at the end. The field held "ab " and "\nend" around the paste.
    void correctionWatch_data() {
        QTest::addColumn<QStringList>("texts"); // "=" keeps the field as it is
        QTest::addColumn<QList<double>>("waits");
        QTest::addColumn<QList<QStringList>>("learned");
        QTest::addColumn<bool>("running");
        const QString fixed = QStringLiteral("ab please call the HelperFn in MainWindow now\nend");
        const QStringList none;
        const QStringList term{QStringLiteral("HelperFn")};
        QTest::newRow("an identifier typed in, settled")
            << QStringList{fixed} << QList<double>{1.5} << QList<QStringList>{term} << true;
        QTest::newRow("not settled yet")
            << QStringList{fixed} << QList<double>{1.4} << QList<QStringList>{none} << true;
        QTest::newRow("still typing: each change restarts the settling")
            << QStringList{QStringLiteral("ab please call the HelperF in MainWindow now\nend"), fixed, "="}
            << QList<double>{1.0, 1.0, 0.5} << QList<QStringList>{none, none, term} << true;
        QTest::newRow("undone") << QStringList{fixed, QStringLiteral(
                                                          "ab please call the helper in MainWindow now\nend")}
                                << QList<double>{1.0, 1.5} << QList<QStringList>{none, none} << true;
        QTest::newRow("a term the paste held")
            << QStringList{QStringLiteral("ab please call the MainWindow in MainWindow now\nend")}
            << QList<double>{1.5} << QList<QStringList>{none} << true;
        QTest::newRow("deleted: sampled on until the deadline")
            << QStringList{QStringLiteral("ab \nend"), "="} << QList<double>{1.5, 60}
            << QList<QStringList>{none, none} << false;
        QTest::newRow("there twice: the paste replaced by what the text before it holds")
            << QStringList{QStringLiteral("ab ab\nend")} << QList<double>{1.5} << QList<QStringList>{none}
            << true;
        QTest::newRow("edited before")
            << QStringList{QStringLiteral("xb please call the HelperFn in MainWindow now\nend")}
            << QList<double>{1.5} << QList<QStringList>{none} << false;
        QTest::newRow("edited after")
            << QStringList{QStringLiteral("ab please call the HelperFn in MainWindow now\nEnd")}
            << QList<double>{1.5} << QList<QStringList>{none} << false;
        QTest::newRow("rewritten: too large to place")
            << QStringList{QStringLiteral("ab so ThisIsAll entirely DifferentText\nend")}
            << QList<double>{1.5} << QList<QStringList>{none} << false;
        QTest::newRow("a control character after the identifier")
            << QStringList{QStringLiteral("ab please call the HelperFn\a in MainWindow now\nend")}
            << QList<double>{1.5} << QList<QStringList>{term} << true;
        QTest::newRow("another field")
            << QStringList{"<other field>"} << QList<double>{1.5} << QList<QStringList>{none} << false;
        QTest::newRow("another application")
            << QStringList{"<other application>"} << QList<double>{1.5} << QList<QStringList>{none} << false;
        QTest::newRow("deadline") << QStringList{"="} << QList<double>{60} << QList<QStringList>{none}
                                  << false;
    }
    void correctionWatch() {
        QFETCH(QStringList, texts);
        QFETCH(QList<double>, waits);
        QFETCH(QList<QStringList>, learned);
        QFETCH(bool, running);
        DeliveryWorld w;
        w.finals({kSaid});
        QVERIFY(w.dictate(w.c().captureInput()));
        QVERIFY(w.c().filled());
        QCOMPARE(w.fieldText(), QStringLiteral("ab ") + kSaid + QStringLiteral("\nend"));
        QVERIFY(deliveryOf(w.c()).watching());
        // The delivery itself offered the terms of the text.
        const QStringList base{QStringLiteral("MainWindow")};
        QTRY_COMPARE(w.local->candidates(), base);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QString& text = texts.at(i);
            if (text == "<other field>") {
                w.accessibility.focus(DictationWorld::kPid, w.accessibility.add(QStringLiteral("other")));
            } else if (text == "<other application>") {
                w.focus.active = ActiveWindow{78, DictationWorld::kPid + 1};
                w.accessibility.focus(DictationWorld::kPid + 1, w.field);
            } else if (text != "=") {
                w.type(text);
            }
            QVERIFY(w.sampled());
            w.relay.clock.advance(waits.at(i));
            if (deliveryOf(w.c()).watching())
                QVERIFY(w.sampled());
            QTRY_COMPARE(w.local->candidates(), base + learned.at(i));
        }
        if (running)
            QVERIFY(w.sampled());
        QTRY_COMPARE(deliveryOf(w.c()).watching(), running);
        QVERIFY(w.local->terms().isEmpty());
    }

    // A settled identifier is offered once: the watch samples on but does not offer it again, and a new
    // dictation ends the watch.
    void learnedOnce() {
        DeliveryWorld w;
        w.finals({kSaid, QStringLiteral("next")});
        QVERIFY(w.dictate(w.c().captureInput()));
        w.field->text = QStringLiteral("ab please call the HelperFn in MainWindow now\nend");
        QVERIFY(w.sampled());
        w.relay.clock.advance(1.5);
        QTRY_COMPARE(w.local->candidates(),
                     (QStringList{QStringLiteral("MainWindow"), QStringLiteral("HelperFn")}));
        // Forgotten again (neither candidate nor rejected): another offer would bring it back.
        QVERIFY(QCoro::waitFor(w.local->reject(QStringLiteral("HelperFn"))));
        QVERIFY(QCoro::waitFor(w.local->restore(QStringLiteral("HelperFn"))));
        for (int i = 0; i < 3; ++i) {
            w.relay.clock.advance(1);
            QVERIFY(w.sampled());
        }
        QVERIFY(deliveryOf(w.c()).watching());
        QCOMPARE(w.local->candidates(), QStringList{QStringLiteral("MainWindow")});
        w.c().dismissResult();
        QVERIFY(!deliveryOf(w.c()).watching());
    }

    // The shown text into the input focused now. This application's window: only its focused reply editor,
    // at the selection; the island's open reply is not where the user points.
    void fillCurrentInputOwnWindow() {
        DeliveryWorld w;
        const QString thread = QStringLiteral("t1");
        QVERIFY(w.drafts->edit(thread, QStringLiteral("one two three")));
        Setting::voiceOverwrite.set(true, *w.relay.defaults);
        w.finals({kRaw});
        w.accessibility.focus(DictationWorld::kPid, nullptr);
        QVERIFY(w.dictate());
        QVERIFY(w.c().canFillCurrentInput());
        w.focus.active = ActiveWindow{5, QCoreApplication::applicationPid()};
        w.hooks.open = w.reply(thread, 0);
        w.c().fillCurrentInput();
        QCOMPARE(w.c().messageText().key,
                 QStringLiteral("{0}请先点选输入框，再点“自动填入”；也可复制文字。"));
        QCOMPARE(w.c().messageText().values.value(0),
                 codexInputErrorText(CodexInputError::Focus).displayString());
        QCOMPARE(w.drafts->draft(thread).text, QStringLiteral("one two three"));
        QCOMPARE(w.c().destinationLabelText().key, QStringLiteral("文字暂存"));
        QCOMPARE(w.keys.pastes, 0);

        w.hooks.editor = w.reply(thread, 4, 3); // "two" selected
        w.c().fillCurrentInput();
        QTRY_VERIFY(w.c().filled());
        QCOMPARE(w.drafts->draft(thread).text, QStringLiteral("one raw words three"));
        QCOMPARE(w.c().replyThreadID(), std::optional<QString>(thread));
        QCOMPARE(w.c().destinationLabelText().key, QStringLiteral("当前话题草稿"));
        QCOMPARE(w.keys.pastes, 0);
    }

    // The two moments decide on the same desktop differently: with this application's window active, no reply
    // editor focused and a reply open in the island, a dictation that begins goes to the island's reply, while
    // a refill finds no input where the user points.
    void destinationAtBeginAndRefill() {
        DeliveryWorld w;
        const QString thread = QStringLiteral("t1");
        QVERIFY(w.drafts->edit(thread, QStringLiteral("one two three")));
        w.focus.active = ActiveWindow{5, QCoreApplication::applicationPid()};
        w.hooks.open = w.reply(thread, 0);

        const VoiceController::InputCapture begins = w.c().captureInput();
        QVERIFY(begins.reply);
        QCOMPARE(begins.reply->draft.id, thread);
        QVERIFY(!begins.external);
        QVERIFY(!begins.failure);

        // A shown text that went nowhere, filled again into the input focused now.
        w.finals({kRaw});
        QVERIFY(w.dictate());
        QVERIFY(w.c().canFillCurrentInput());
        w.c().fillCurrentInput();
        QCOMPARE(w.c().messageText().key,
                 QStringLiteral("{0}请先点选输入框，再点“自动填入”；也可复制文字。"));
        QCOMPARE(w.c().messageText().values.value(0),
                 codexInputErrorText(CodexInputError::Focus).displayString());
    }

    // Another application's field is captured now and filled, watched like a first fill.
    void fillCurrentInputOtherApplication() {
        DeliveryWorld w;
        w.finals({kSaid});
        QVERIFY(w.dictate()); // nothing was captured when it began
        QVERIFY(w.c().canFillCurrentInput());
        w.c().fillCurrentInput();
        QVERIFY(w.settle());
        QVERIFY(w.c().filled());
        QCOMPARE(w.fieldText(), QStringLiteral("ab ") + kSaid + QStringLiteral("\nend"));
        QCOMPARE(w.c().destinationLabelText(), LocalizedText::fromRaw(QStringLiteral("gedit")));
        QVERIFY(deliveryOf(w.c()).watching());
    }
};

QTEST_GUILESS_MAIN(TestVoiceDelivery)
#include "test_voice_delivery.moc"
