#include "platform/ModuleLibrary.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

// The modules load from beside the running executable, as the app's do (every GUI test has them there).
class TestModuleLibrary : public QObject {
    Q_OBJECT
private slots:
    void findsEntryPointsBesideTheExecutable_data() {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("symbol");
        QTest::addColumn<bool>("found");
        QTest::newRow("the PDF module") << "marlune-pdf" << QByteArray("marlune_preview_pdf_module") << true;
        QTest::newRow("the media module's player")
            << "marlune-media" << QByteArray("marlune_preview_player") << true;
        QTest::newRow("a symbol the module lacks") << "marlune-pdf" << QByteArray("marlune_nothing") << false;
        QTest::newRow("no such module") << "marlune-nothing" << QByteArray("marlune_nothing") << false;
    }
    void findsEntryPointsBesideTheExecutable() {
        QFETCH(QString, module);
        QFETCH(QByteArray, symbol);
        QFETCH(bool, found);
        // Twice: a module that failed once stays failed, one that loaded stays loaded.
        for (int pass = 0; pass < 2; ++pass)
            QCOMPARE(ModuleLibrary::entry(module, symbol.constData()) != nullptr, found);
    }

    // A file of the module's name that is no shared object answers null, and the app goes on.
    void brokenModuleAnswersNull() {
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/libmarlune-broken.so");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an ELF file");
        file.close();
        const auto remove = qScopeGuard([&] { QFile::remove(path); });
        QVERIFY(!ModuleLibrary::entry(QStringLiteral("marlune-broken"), "marlune_nothing"));
    }
};

QTEST_MAIN(TestModuleLibrary)
#include "test_module_library.moc"
