// Tiny suites whose ctest verdicts test_skip_verdicts.py checks; the first argument picks one.
#include <QCoreApplication>
#include <QTest>

#include <cstring>

// Each class produces one mix of QtTest results: a suite skipped whole, a failure beside a skip,
// or a pass beside a skip. main runs the class its first argument names and returns the result of
// qExec as the exit code.
class WholeSkip : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QSKIP("what this suite tests against is missing"); }
    void passes() {}
};

// Skipped as a whole for a reason the README lists.
class ListedSkip : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QSKIP("MARLUNE_VOICE_REAL_MODELS names no real model folder"); }
    void passes() {}
};

class FailAndSkip : public QObject {
    Q_OBJECT
private slots:
    void fails() { QFAIL("a real failure"); }
    void skips() { QSKIP("not on this machine"); }
};

class PassAndSkip : public QObject {
    Q_OBJECT
private slots:
    void passes() {}
    // Row n=1 passes and row n=2 skips, so a single function yields both results.
    void skips_data() {
        QTest::addColumn<int>("n");
        QTest::newRow("first") << 1;
        QTest::newRow("second") << 2;
    }
    void skips() {
        QFETCH(int, n);
        if (n == 2)
            QSKIP("not on this machine");
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* suite = argc > 1 ? argv[1] : "";
    // Leaves out the suite name, which QtTest would otherwise take for a test function to run.
    char* rest[] = {argv[0], nullptr};
    if (std::strcmp(suite, "whole-skip") == 0) {
        WholeSkip test;
        return QTest::qExec(&test, 1, rest);
    }
    if (std::strcmp(suite, "listed-skip") == 0) {
        ListedSkip test;
        return QTest::qExec(&test, 1, rest);
    }
    if (std::strcmp(suite, "fail-and-skip") == 0) {
        FailAndSkip test;
        return QTest::qExec(&test, 1, rest);
    }
    if (std::strcmp(suite, "pass-and-skip") == 0) {
        PassAndSkip test;
        return QTest::qExec(&test, 1, rest);
    }
    // A missing or unknown name runs no suite.
    return 2;
}

#include "verdict_suites.moc"
