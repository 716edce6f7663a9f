// The Codex CLI's newest release from the dist-tags of the registry the user's npm uses, against a registry on
// 127.0.0.1 over TLS: where the registry is found, what is asked, what is accepted, and every way the answer is
// refused.

#include "fakes/FakeRelayServer.h"
#include "fakes/TestSupport.h"
#include "system/CodexPublicRelease.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <sys/stat.h>

using namespace std::chrono_literals;
using Response = FakeRelayServer::Response;

namespace {

// QUrl writes percent-encodings in upper case; the registry reads %2F and %2f alike (RFC 3986).
const QByteArray kPath = "/-/package/@openai%2Fcodex/dist-tags";
// The alpha tag is the higher version, so a reader that picked the highest tag instead of latest
// would give 0.173.0-alpha.2 and fail the tests that expect 0.172.0.
const QByteArray kTags = R"({"latest":"0.172.0","alpha":"0.173.0-alpha.2"})";

} // namespace

// Each test that fetches starts its own FakeRelayServer with the shared certificate, scripts an
// answer for kPath, makes the registry known through the environment or a fake npm, and runs
// fetch() to its end with QCoro::waitFor. The certificate and the home folder are made once;
// cleanup() takes the environment and .npmrc back to nothing after each test and each data row.
class TestCodexRelease : public QObject {
    Q_OBJECT

    std::optional<TestCertificate> m_certificate;
    // Stands in for the user's home. A script written by fakeNpm() stays here between tests, which
    // does no harm because source() names another path, no-npm.
    QString m_home;

    // The default deadline is far longer than a local answer needs, so that a slow machine does
    // not turn an accepted row into a refusal. stallEnds() passes a short one.
    CodexPublicRelease::Source source(std::chrono::milliseconds total = 20s) const {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Without this the handshake with the local registry would fail, and the tests that expect
        // a refusal would pass for the wrong reason. It changes a copy, so the default TLS
        // configuration of the process stays as it was.
        tls.addCaCertificate(m_certificate->certificate);
        CodexPublicRelease::Source source;
        source.home = m_home;
        source.npm = m_home + QStringLiteral("/no-npm"); // never the machine's own
        source.tls = tls;
        source.totalTimeout = total;
        return source;
    }
    // The registry the user's environment names, as npm reads it.
    static void useRegistry(const QString& address) {
        // The added slash makes the address a folder that the dist-tags path can be put under. The
        // variable outlives this call, and cleanup() unsets it.
        qputenv("NPM_CONFIG_REGISTRY", address.toUtf8() + '/');
    }
    // An npm that answers `npm config get registry` with what body prints.
    QString fakeNpm(const QByteArray& body) const {
        const QString path = m_home + QStringLiteral("/npm");
        // With any other arguments the script exits 2 before it reaches body, so a changed npm
        // command line shows up as an npm that fails.
        testsupport::writeAll(path, "#!/bin/sh\n[ \"$*\" = \"config get registry\" ] || exit 2\n" + body);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }

private slots:
    // Qt Test runs this once before the tests and skips them all if a check here fails, so the
    // others may use m_certificate without testing it.
    void initTestCase() {
        m_certificate = TestCertificate::generate(testsupport::testRoot());
        QVERIFY2(m_certificate, "openssl could not make a test certificate");
        m_home = testsupport::testRoot() + QStringLiteral("/registry-home");
        QDir().mkpath(m_home);
    }
    void cleanup() {
        // Both spellings have to go: one left set would outrank the .npmrc and npm rows that come
        // after it.
        qunsetenv("NPM_CONFIG_REGISTRY");
        qunsetenv("npm_config_registry");
        QFile::remove(m_home + QStringLiteral("/.npmrc"));
    }

    void registryFromNpmrc_data() {
        QTest::addColumn<QByteArray>("npmrc");
        QTest::addColumn<QString>("registry");
        QTest::newRow("none") << QByteArray("fund=false\n") << QString();
        // Three rules in one row: the later line beats a.example, the commented b.example does not
        // count, and the spaces and quotes around the c.example address are taken off.
        QTest::newRow("the last one wins, comments skipped")
            << QByteArray("registry=https://a.example/\n# registry=https://b.example/\n"
                          "  registry = \"https://c.example/npm/\"  \n")
            << "https://c.example/npm/";
        // The key is compared whole, so a line that merely ends in registry= gives nothing.
        QTest::newRow("a scoped registry is another key")
            << QByteArray("@openai:registry=https://d.example/\n") << QString();
    }
    void registryFromNpmrc() {
        QFETCH(QByteArray, npmrc);
        QFETCH(QString, registry);
        QCOMPARE(QString::fromUtf8(CodexPublicRelease::npmrcRegistry(npmrc)), registry);
        if (registry.isEmpty())
            return;
        // The scope's slash stays encoded in the address, under the registry's own path.
        QCOMPARE(CodexPublicRelease::distTagsUrl(QUrl(registry)).toEncoded(),
                 registry.toUtf8() + kPath.mid(1));
    }

    // The environment (either spelling), then ~/.npmrc, then npm's own answer, bounded; else none.
    void userRegistry_data() {
        QTest::addColumn<QByteArray>("upper");
        QTest::addColumn<QByteArray>("lower");
        QTest::addColumn<QByteArray>("npmrc");
        QTest::addColumn<QByteArray>("npm"); // the fake npm's script; empty: no npm at all
        QTest::addColumn<QString>("registry");
        const QByteArray rc = "registry=https://rc.example/\n";
        const QByteArray npm = "echo https://npm.example/\n";
        // The .npmrc and npm also have answers here, each with its own host, so the host that
        // comes back shows which source won. The following rows take the sources away one by one.
        QTest::newRow("the environment first")
            << QByteArray("https://env.example/") << QByteArray() << rc << npm << "https://env.example/";
        QTest::newRow("its lower-case spelling")
            << QByteArray() << QByteArray("https://lower.example/") << rc << npm << "https://lower.example/";
        QTest::newRow(".npmrc next") << QByteArray() << QByteArray() << rc << npm << "https://rc.example/";
        QTest::newRow("npm's answer last")
            << QByteArray() << QByteArray() << QByteArray() << npm << "https://npm.example/";
        // npm prints the word undefined for a key that has no value, and that must not be taken
        // for an address.
        QTest::newRow("npm has none")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("echo undefined\n") << QString();
        // The printed address is a good one; the exit status alone makes it count for nothing.
        QTest::newRow("npm fails") << QByteArray() << QByteArray() << QByteArray()
                                   << QByteArray("echo https://npm.example/\nexit 1\n") << QString();
        // The format pads 0 to 4,100 digits. With the 20 characters before them and the newline
        // that is 4,121 bytes, just over 4,096.
        QTest::newRow("npm's answer over 4 KiB")
            << QByteArray() << QByteArray() << QByteArray()
            << QByteArray("printf 'https://npm.example/%04100d\\n' 0\n") << QString();
        // exec lets sleep take over the shell's process, so ending that process leaves no sleep
        // behind. Its 30 s are well over the 10 s that userRegistry() checks against.
        QTest::newRow("npm does not answer in time")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("exec sleep 30\n") << QString();
        QTest::newRow("nothing at all")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray() << QString();
    }
    void userRegistry() {
        QFETCH(QByteArray, upper);
        QFETCH(QByteArray, lower);
        QFETCH(QByteArray, npmrc);
        QFETCH(QByteArray, npm);
        QFETCH(QString, registry);
        // An empty column leaves its variable unset, which is not the same as setting it to an
        // empty string.
        if (!upper.isEmpty())
            qputenv("NPM_CONFIG_REGISTRY", upper);
        if (!lower.isEmpty())
            qputenv("npm_config_registry", lower);
        if (!npmrc.isEmpty())
            testsupport::writeAll(m_home + QStringLiteral("/.npmrc"), npmrc);
        const QString program = npm.isEmpty() ? m_home + QStringLiteral("/no-npm") : fakeNpm(npm);
        QElapsedTimer clock;
        clock.start();
        // Called directly, with no Source and so no totalTimeout: the wait for npm has to be
        // bounded inside userRegistry() itself.
        QCOMPARE(QString::fromUtf8(CodexPublicRelease::userRegistry(m_home, program)), registry);
        QVERIFY(clock.elapsed() < 10'000); // a hang guard, not a timing claim
    }

    // Without a registry the check cannot tell, and asks nobody; npm's own registry is asked like any other.
    void registryFromNpm() {
        FakeRelayServer registry;
        QVERIFY(registry.listenTls(m_certificate->certificate, m_certificate->key));
        registry.on("GET", kPath, Response{200, kTags});
        // No variable, no .npmrc and no npm: this fetch has to fail. The count of one request at
        // the end, after a second fetch that succeeds, shows that this one never reached the
        // registry.
        QVERIFY(!QCoro::waitFor(CodexPublicRelease::fetch(source())));
        CodexPublicRelease::Source withNpm = source();
        // Unlike useRegistry() this adds no slash to the endpoint, so the address must also work
        // as npm prints it.
        withNpm.npm = fakeNpm("echo '" + registry.endpoint().toUtf8() + "'\n");
        const CodexPublicRelease::Outcome outcome = QCoro::waitFor(CodexPublicRelease::fetch(withNpm));
        QVERIFY2(outcome, qPrintable(outcome ? QString() : outcome.error().detail));
        QCOMPARE(outcome->version, QStringLiteral("0.172.0"));
        QCOMPARE(registry.requests().size(), 1);
    }

    void latestReleaseIsRead() {
        FakeRelayServer registry;
        QVERIFY(registry.listenTls(m_certificate->certificate, m_certificate->key));
        registry.on("GET", kPath, Response{200, kTags});
        useRegistry(registry.endpoint());
        const CodexPublicRelease::Outcome outcome = QCoro::waitFor(CodexPublicRelease::fetch(source()));
        QVERIFY2(outcome, qPrintable(outcome ? QString() : outcome.error().detail));
        QCOMPARE(outcome->version, QStringLiteral("0.172.0"));
        QCOMPARE(registry.requests().size(), 1);
        // Compares the path as it was sent: had %2F been decoded on the way, the scope and the
        // name would be two path segments.
        QCOMPARE(registry.requests().constFirst().path, kPath);
        QVERIFY(registry.requests().constFirst().header("cookie").isEmpty());
    }

    // Every refusal, and what the registry saw of it.
    void refusals_data() {
        // Chooses the branch in refusals() that scripts the servers. A new kind needs a branch of
        // its own: without one the registry answers 404, and a row that expects a refusal would
        // pass without testing anything.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("404") << "404" << false;
        QTest::newRow("redirect on the same host") << "same-host" << true;
        QTest::newRow("redirect to another host") << "other-host" << false;
        QTest::newRow("redirect to http") << "http" << false;
        QTest::newRow("exactly 3,000,000 bytes") << "at-cap" << true;
        QTest::newRow("3,000,001 bytes announced") << "over-announced" << false;
        QTest::newRow("3,000,001 bytes streamed, no length") << "over-streamed" << false;
        QTest::newRow("not JSON") << "not-json" << false;
        QTest::newRow("no latest") << "no-latest" << false;
        QTest::newRow("latest is no version") << "bad-version" << false;
        QTest::newRow("an http registry") << "http-registry" << false;
    }
    void refusals() {
        QFETCH(QString, kind);
        QFETCH(bool, accepted);
        FakeRelayServer registry;
        QVERIFY(registry.listenTls(m_certificate->certificate, m_certificate->key));
        // Serves the right tags over plain http, so the http rows can only be refused for the
        // scheme and not for want of an answer.
        FakeRelayServer plain;
        QVERIFY(plain.listen());
        plain.on("GET", kPath, Response{200, kTags});
        const QByteArray https = registry.endpoint().toUtf8();
        useRegistry(registry.endpoint());
        if (kind == QLatin1String("404")) {
            // Unscripted: 404.
        } else if (kind == QLatin1String("same-host")) {
            registry.on("GET", kPath, Response::redirect(https + "/moved"));
            registry.on("GET", "/moved", Response{200, kTags});
        } else if (kind == QLatin1String("other-host")) {
            // localhost is the same server, under another name the certificate also covers.
            registry.on(
                "GET", kPath,
                Response::redirect("https://localhost:" + QByteArray::number(registry.port()) + "/moved"));
            // A good answer waits at the target, so following the redirect would end in success
            // and be noticed.
            registry.on("GET", "/moved", Response{200, kTags});
        } else if (kind == QLatin1String("http")) {
            registry.on("GET", kPath, Response::redirect(plain.endpoint().toUtf8() + kPath));
        } else if (kind == QLatin1String("at-cap") || kind == QLatin1String("over-announced")) {
            const qint64 size = kind == QLatin1String("at-cap") ? 3'000'000 : 3'000'001;
            // JSON allows white space after the value, so the padded body still parses and size
            // alone decides. kTags has 46 bytes: 2,999,954 spaces bring it to exactly 3,000,000,
            // which is accepted, and one more is refused.
            registry.on("GET", kPath, Response{200, kTags + QByteArray(size - kTags.size(), ' ')});
        } else if (kind == QLatin1String("over-streamed")) {
            Response endless{200, kTags};
            // The fill comes after the 46 bytes of kTags. With no length in the head, the excess
            // can only be found by counting what arrives.
            endless.fill = 3'000'001;
            endless.omitLength = true;
            registry.on("GET", kPath, endless);
        } else if (kind == QLatin1String("not-json")) {
            // Contains the word latest, so a search through the text would find it where a JSON
            // parser fails.
            registry.on("GET", kPath, Response{200, "<html>latest</html>"});
        } else if (kind == QLatin1String("no-latest")) {
            // A readable version under another tag must not stand in for latest.
            registry.on("GET", kPath, Response{200, R"({"next":"0.172.0"})"});
        } else if (kind == QLatin1String("bad-version")) {
            // Begins with a valid version, so matching only the start would accept it. The whole
            // string has to be a version.
            registry.on("GET", kPath, Response{200, R"({"latest":"0.172.0 && rm -rf ~"})"});
        } else if (kind == QLatin1String("http-registry")) {
            // Replaces the https address set above, before fetch() reads the environment.
            useRegistry(plain.endpoint());
        }
        const CodexPublicRelease::Outcome outcome = QCoro::waitFor(CodexPublicRelease::fetch(source()));
        QCOMPARE(outcome.ok(), accepted);
        if (accepted)
            QCOMPARE(outcome->version, QStringLiteral("0.172.0"));
        if (kind == QLatin1String("other-host"))
            QCOMPARE(registry.requests().size(), 1); // the other name is never asked
        if (kind == QLatin1String("http") || kind == QLatin1String("http-registry"))
            QVERIFY(plain.requests().isEmpty());
        if (kind == QLatin1String("over-announced")) {
            // Refused on the announced length: the body is not read.
            QVERIFY(registry.waitForClosed(1));
        }
    }

    // A body that keeps coming is cut as soon as it passes the cap, whatever its head announced.
    void streamCutEarly() {
        FakeRelayServer registry;
        QVERIFY(registry.listenTls(m_certificate->certificate, m_certificate->key));
        Response flood{200, kTags};
        flood.fill = 3'000'001;
        // The announced length is the true one, 46 + 3,000,001 = 3,000,047 bytes, so the head
        // alone already shows that the body is over the cap.
        flood.declaredLength = kTags.size() + 3'000'001;
        registry.on("GET", kPath, flood);
        useRegistry(registry.endpoint());
        QVERIFY(!QCoro::waitFor(CodexPublicRelease::fetch(source())));
        QVERIFY(registry.waitForClosed(1));
        // Less than a third of the fill was sent when the connection closed, so the client did not
        // take in 3,000,000 bytes before giving up.
        QVERIFY2(registry.filled() < 1'000'000, qPrintable(QString::number(registry.filled())));
    }

    // A registry that never answers is given up on at the deadline.
    void stallEnds() {
        FakeRelayServer registry;
        QVERIFY(registry.listenTls(m_certificate->certificate, m_certificate->key));
        registry.on("GET", kPath, Response::held(200, kTags));
        useRegistry(registry.endpoint());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!QCoro::waitFor(CodexPublicRelease::fetch(source(600ms))));
        QVERIFY(clock.elapsed() < 10'000); // a hang guard, not a timing claim
        // The request did arrive, so the failure comes from the wait for the answer and not from
        // the connection, and nothing was asked twice.
        QCOMPARE(registry.requests().size(), 1);
    }

    void versionOrder_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        // -1, 0 and 1 are real results, so 2 is free to stand for an empty optional.
        QTest::addColumn<int>("order"); // 2: unreadable
        QTest::newRow("lower") << "0.171.0"
                               << "0.172.0" << -1;
        QTest::newRow("equal") << "0.172.0"
                               << "0.172.0" << 0;
        // As text 10 would sort before 9; compared as numbers it is the later patch.
        QTest::newRow("numbers, not text") << "0.172.10"
                                           << "0.172.9" << 1;
        QTest::newRow("a pre-release is below its release") << "0.172.0-alpha.1"
                                                            << "0.172.0" << -1;
        // The same rule inside a pre-release: its numeric parts 2 and 10 are compared as numbers.
        QTest::newRow("pre-release numbers") << "1.0.0-alpha.2"
                                             << "1.0.0-alpha.10" << -1;
        QTest::newRow("build metadata plays no part") << "1.0.0+abc"
                                                      << "1.0.0" << 0;
        QTest::newRow("not a version") << "abc"
                                       << "0.172.0" << 2;
        // A missing third part is not filled in with 0, so this is unreadable and not equal.
        QTest::newRow("two parts are not one") << "0.172"
                                               << "0.172.0" << 2;
    }
    void versionOrder() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, order);
        const std::optional<int> found = CodexPublicRelease::compareVersions(left, right);
        QCOMPARE(found.value_or(2), order);
    }
};

// Runs on a QCoreApplication, so no display is needed, while QCoro::waitFor still has an event
// loop. The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCodexRelease)
#include "test_codex_release.moc"
