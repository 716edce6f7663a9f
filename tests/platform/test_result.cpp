#include "platform/Result.h"

#include <QTest>

#include <memory>
#include <string>
#include <type_traits>

namespace {

struct Code {
    int value = 0;
};

// An error that converts from a narrower one and names what an empty result reads as.
struct Failure {
    Failure(Code code) : code(code.value) {}
    static Failure emptyResult() { return Code{-1}; }
    int code = 0;
};

struct PlainFailure {
    int code = 0;
};

} // namespace

// Only an error type that names an empty result gives a default-constructed one.
static_assert(std::is_default_constructible_v<Result<int, Failure>>);
static_assert(!std::is_default_constructible_v<Result<int, PlainFailure>>);
static_assert(std::is_default_constructible_v<Result<void, PlainFailure>>);
// A narrower error converts implicitly, as a return value must.
static_assert(std::is_convertible_v<Code, Result<int, Failure>>);
static_assert(std::is_convertible_v<Code, Result<void, Failure>>);

class TestResult : public QObject {
    Q_OBJECT
private slots:
    void defaults() {
        const Result<std::string, Failure> empty;
        QVERIFY(!empty.ok());
        QCOMPARE(empty.error().code, -1);

        const Result<void, Failure> done;
        QVERIFY(done.ok());
        QVERIFY(static_cast<bool>(done));
    }

    void narrowerErrorBecomesTheError() {
        const auto make = []() -> Result<int, Failure> { return Code{7}; };
        const auto makeVoid = []() -> Result<void, Failure> { return Code{8}; };
        QVERIFY(!make());
        QCOMPARE(make().error().code, 7);
        QVERIFY(!makeVoid());
        QCOMPARE(makeVoid().error().code, 8);
    }

    void moveOnlyValueMovesOut() {
        Result<std::unique_ptr<int>, PlainFailure> held(std::make_unique<int>(5));
        QVERIFY(held.ok());
        QCOMPARE(**held, 5);
        const std::unique_ptr<int> taken = std::move(held).value();
        QCOMPARE(*taken, 5);

        auto fromTemporary = [] {
            return Result<std::unique_ptr<int>, PlainFailure>(std::make_unique<int>(6));
        };
        QCOMPARE(*fromTemporary().value(), 6);
    }
};

QTEST_GUILESS_MAIN(TestResult)
#include "test_result.moc"
