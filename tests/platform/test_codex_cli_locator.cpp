/*
 * Builds fake npm trees on disk and checks which path `CodexCliLocator::locate` returns for them.
 * It takes an optional configured path and a PATH string, and each test compares the answer with
 * the exact file expected, or with none. The helpers lay down the launcher script, the package
 * manifest and the link in the prefix's bin folder. The tests then add the native binary in the
 * place and with the mode under test, so the tree must be complete before `locate` is called.
 */
#include "fakes/TestSupport.h"
#include "platform/codex/CodexCliLocator.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {

#if defined(__aarch64__)
// The path starts at the platform package's folder, so a test can put it below any `@openai/`
// folder. The processor the test is built for picks the variant, and the rows expect `locate` to
// find that one.
const QString kNative = QStringLiteral("codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex");
#else
const QString kNative = QStringLiteral("codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
#endif

// The mode is set by chmod after the write because chmod ignores the umask. With a umask of 022, a
// file created with 0775 would end up as 0755 and the group-writable case would test nothing.
void makeFile(const QString& path, int mode, const QByteArray& bytes = "#!/bin/sh\n") {
    testsupport::writeAll(path, bytes);
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// An npm prefix: <root>/bin/codex → ../lib/node_modules/@openai/codex/bin/codex.js
QString makeNpmInstall(const QString& root, const QString& packageName = QStringLiteral("@openai/codex")) {
    // The folder stays `@openai/codex` whatever `packageName` says; only the name inside
    // package.json changes.
    const QString package = root + QStringLiteral("/lib/node_modules/@openai/codex");
    makeFile(package + QStringLiteral("/bin/codex.js"), 0755, "#!/usr/bin/env node\n");
    testsupport::writeAll(package + QStringLiteral("/package.json"),
                          "{\"name\":\"" + packageName.toUtf8() + "\"}");
    QDir().mkpath(root + QStringLiteral("/bin"));
    // A relative link target is resolved from the folder holding the link, so `../lib` seen from
    // `<root>/bin` is `<root>/lib`.
    QFile::link(QStringLiteral("../lib/node_modules/@openai/codex/bin/codex.js"),
                root + QStringLiteral("/bin/codex"));
    return package;
}

} // namespace

class TestCodexCliLocator : public QObject {
    Q_OBJECT
private slots:
    void locate_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("found"); // path below the prefix, or "" for none
        QTest::newRow("platform package beside the main one") << "sibling"
                                                              << "lib/node_modules/@openai/" + kNative;
        QTest::newRow("platform package nested in the main one")
            << "nested"
            << "lib/node_modules/@openai/codex/node_modules/@openai/" + kNative;
        // `section('/', 2)` drops the first two parts, the platform package and its `vendor`. On
        // x64 that leaves `x86_64-unknown-linux-musl/bin/codex`.
        QTest::newRow("vendor folder of the main package")
            << "vendor"
            << "lib/node_modules/@openai/codex/vendor/" + kNative.section('/', 2);
        QTest::newRow("group-writable binary") << "group-writable"
                                               << "";
        QTest::newRow("not executable") << "not-executable"
                                        << "";
        QTest::newRow("another package named codex") << "impostor"
                                                     << "";
        QTest::newRow("launcher missing") << "none"
                                          << "";
    }
    void locate() {
        QFETCH(QString, layout);
        QFETCH(QString, found);
        // Each row has its own prefix, so a binary made for one layout cannot be found by another.
        const QString prefix = testsupport::testRoot() + QStringLiteral("/npm-") + layout;
        const QString package =
            makeNpmInstall(prefix, layout == QLatin1String("impostor") ? QStringLiteral("codex")
                                                                       : QStringLiteral("@openai/codex"));
        // Four layouts use this place: two with a good binary, and two where only the mode
        // differs. The impostor's binary is as good as the sibling's, so its refusal rests on the
        // package name alone.
        const QString sibling = prefix + QStringLiteral("/lib/node_modules/@openai/") + kNative;
        if (layout == QLatin1String("sibling") || layout == QLatin1String("impostor"))
            makeFile(sibling, 0755);
        else if (layout == QLatin1String("nested"))
            makeFile(package + QStringLiteral("/node_modules/@openai/") + kNative, 0755);
        else if (layout == QLatin1String("vendor"))
            makeFile(package + QStringLiteral("/vendor/") + kNative.section('/', 2), 0755);
        else if (layout == QLatin1String("group-writable"))
            makeFile(sibling, 0775);
        else if (layout == QLatin1String("not-executable"))
            makeFile(sibling, 0644);
        else if (layout == QLatin1String("none"))
            QFile::remove(prefix + QStringLiteral("/bin/codex"));

        // Empty and relative entries are skipped; the npm prefix comes after an unrelated folder.
        const QString path = QStringLiteral("::relative:/nonexistent:") + prefix + QStringLiteral("/bin");
        const std::optional<QString> result = CodexCliLocator::locate(std::nullopt, path);
        if (found.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional<QString>(prefix + QLatin1Char('/') + found));
    }

    void configuredPathWins() {
        const QString root = testsupport::testRoot() + QStringLiteral("/configured");
        makeNpmInstall(root + QStringLiteral("/npm"));
        makeFile(root + QStringLiteral("/npm/lib/node_modules/@openai/") + kNative, 0755);
        const QString path = root + QStringLiteral("/npm/bin");
        makeFile(root + QStringLiteral("/mine"), 0700);
        // 0757 lets others write but not the group, which complements the 0775 row above.
        makeFile(root + QStringLiteral("/shared"), 0757);

        QCOMPARE(CodexCliLocator::locate(root + QStringLiteral("/mine"), path),
                 std::optional<QString>(root + QStringLiteral("/mine")));
        // A configured path that fails the checks gives none, not the one on PATH.
        QCOMPARE(CodexCliLocator::locate(root + QStringLiteral("/shared"), path), std::nullopt);
        QCOMPARE(CodexCliLocator::locate(QStringLiteral("mine"), path), std::nullopt);
        QCOMPARE(CodexCliLocator::locate(root, path), std::nullopt); // a folder
        // PATH alone does give a result here, so the empty answers above come from the configured
        // path and not from a broken npm tree.
        QVERIFY(CodexCliLocator::locate(std::nullopt, path).has_value());
        // A symlink to an acceptable file resolves to the file.
        QFile::link(root + QStringLiteral("/mine"), root + QStringLiteral("/link"));
        QCOMPARE(CodexCliLocator::locate(root + QStringLiteral("/link"), path),
                 std::optional<QString>(root + QStringLiteral("/mine")));
    }
};

QTEST_GUILESS_MAIN(TestCodexCliLocator)
#include "test_codex_cli_locator.moc"
