/*
 * Runs RuleNameTagger over short texts and compares the names it returns, in order, with the list
 * in the row. Qt Test calls names() once for each row that names_data() adds, so a further case
 * needs only a row.
 */
#include "platform/NameTagger.h"

#include <QTest>

class TestNameTagger : public QObject {
    Q_OBJECT
private slots:
    void names_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("leading capital") << "ask Codex now" << QStringList{"Codex"};
        QTest::newRow("inner capital") << "push to GitHub and iPhone" << QStringList{"GitHub", "iPhone"};
        QTest::newRow("letters and digits") << "gpt4 and M2 and 2024" << QStringList{"gpt4", "M2"};
        QTest::newRow("capitalised run is one name")
            << "open Visual Studio Code today" << QStringList{"Visual Studio Code"};
        // Words join into one name across a single space only; a second space makes two names of
        // what would otherwise be one.
        QTest::newRow("two spaces split a run") << "Visual  Studio" << QStringList{"Visual", "Studio"};
        QTest::newRow("a lower-case word ends a run") << "Anna and Bob" << QStringList{"Anna", "Bob"};
        QTest::newRow("lower case only") << "plain words here" << QStringList{};
        QTest::newRow("no Chinese names") << "王小明用 Codex 写代码" << QStringList{"Codex"};
        QTest::newRow("digits alone") << "1234 5678" << QStringList{};
    }
    void names() {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QCOMPARE(RuleNameTagger().names(text), names);
    }
};

QTEST_GUILESS_MAIN(TestNameTagger)
#include "test_name_tagger.moc"
