// Codex's reason for a failed turn, named in the user's words: the reasons Codex gives (its turn error
// messages), each sorted into the kind a user acts on and said in both languages with Codex's text after it.

#include "codex/CodexFailureReasons.h"
#include "l10n/Localization.h"

#include <QTest>

using Kind = CodexFailureReasons::Kind;
// Makes the enum known to Qt's meta-type system, through which the Kind column of named_data() is
// stored and fetched; the macro has to stand outside any class or namespace.
Q_DECLARE_METATYPE(CodexFailureReasons::Kind)

class TestCodexFailureReasons : public QObject {
    Q_OBJECT
private slots:
    // The language preference outlives a row: named() ends its loop in English, and a failed check
    // returns early in whichever language was set. Qt Test calls this after each row either way,
    // so the next one starts in Chinese.
    void cleanup() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void named_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("chinese"); // the sentence before the original, in each language
        QTest::addColumn<QString>("english");
        const QString usageZh = QStringLiteral("已达到 Codex 的用量或频率上限");
        const QString usageEn = QStringLiteral("Codex's usage or rate limit was reached");
        const QString networkZh = QStringLiteral("网络连接中断或超时");
        const QString networkEn = QStringLiteral("The network connection dropped or timed out");
        const QString authZh = QStringLiteral("Codex 登录已失效或未获授权");
        const QString authEn = QStringLiteral("Codex is not signed in");
        QTest::newRow("usage limit") << "usage limit reached" << Kind::UsageLimit << usageZh << usageEn;
        QTest::newRow("usage limit, Codex's longer words")
            << "You've hit your usage limit. Upgrade to Pro or try again in 3 days." << Kind::UsageLimit
            << usageZh << usageEn;
        QTest::newRow("rate limit") << "Rate limit reached for requests" << Kind::UsageLimit << usageZh
                                    << usageEn;
        // No lower-case wording to match here, so sorting has to ignore case or go by the number.
        QTest::newRow("429, in capitals")
            << "HTTP 429: EXCEEDED RETRY LIMIT" << Kind::UsageLimit << usageZh << usageEn;
        QTest::newRow("too many requests")
            << "unexpected status 429 Too Many Requests" << Kind::UsageLimit << usageZh << usageEn;
        QTest::newRow("stream disconnected") << "stream disconnected before completion: error sending request"
                                             << Kind::Network << networkZh << networkEn;
        // The reason brings its own number and brackets: 111 must not be taken for a status code,
        // and the English text has to end in "(os error 111))".
        QTest::newRow("connection") << "Connection refused (os error 111)" << Kind::Network << networkZh
                                    << networkEn;
        QTest::newRow("timeout") << "request timed out" << Kind::Network << networkZh << networkEn;
        QTest::newRow("idle timeout")
            << "idle timeout waiting for SSE" << Kind::Network << networkZh << networkEn;
        QTest::newRow("401") << "unexpected status 401: Missing bearer or basic authentication in header"
                             << Kind::Authentication << authZh << authEn;
        // Both an authentication word and a network word occur; authentication must win, since
        // reconnecting would not sign the user in.
        QTest::newRow("unauthorized, over a dropped connection")
            << "Unauthorized: connection closed" << Kind::Authentication << authZh << authEn;
        QTest::newRow("login") << "Your access token could not be refreshed. Please log in again."
                               << Kind::Authentication << authZh << authEn;
        // Numbers that merely contain the codes say nothing of them.
        QTest::newRow("a number around 429")
            << "model returned 14290 tokens, over the context window" << Kind::Unknown << ""
            << "";
        // "14290" above holds 429 as its middle digits, and this row speaks of a server error
        // without a known cause; both must stay Unknown, with empty sentences that named() never
        // compares.
        QTest::newRow("internal server error") << "Internal server error" << Kind::Unknown << ""
                                               << "";
        QTest::newRow("blank") << "  " << Kind::Unknown << ""
                               << "";
    }
    void named() {
        QFETCH(QString, reason);
        QFETCH(Kind, kind);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QCOMPARE(CodexFailureReasons::kindOf(reason), kind);
        // Matters for the blank row: two spaces become an empty string, which is then the whole
        // text expected.
        const QString original = reason.trimmed();
        for (const auto& [language, sentence] :
             {std::pair{QStringLiteral("zh-Hans"), chinese}, std::pair{QStringLiteral("en"), english}}) {
            // Set before the text is built and displayed, so that both happen in the language
            // under test.
            L10n::applyPreference(language);
            const QString text = CodexFailureReasons::described(reason).displayString();
            if (kind == Kind::Unknown) {
                // Said as Codex wrote it.
                QCOMPARE(text, original);
                // Goes on to the other language instead of returning. The checks below don't fit
                // Unknown: an empty sentence starts any text, and no closing bracket follows the
                // original.
                continue;
            }
            // Only the two ends of the text are pinned; what joins the sentence to the original is
            // left open.
            QVERIFY2(text.startsWith(sentence), qPrintable(text));
            // Codex's own words follow, whole, at the end.
            QVERIFY2(text.endsWith(original + (language == QLatin1String("en") ? QStringLiteral(")")
                                                                               : QStringLiteral("）"))),
                     qPrintable(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestCodexFailureReasons)
#include "test_codex_failure_reasons.moc"
