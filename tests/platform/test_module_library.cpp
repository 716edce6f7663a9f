#include "platform/ModuleLibrary.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <elf.h>

namespace {

QString besideTheExecutable(const QString& name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lib") + name + QStringLiteral(".so");
}

QByteArray realModule(const QString& name) {
    QFile file(besideTheExecutable(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

template <typename Field> QByteArray patched(QByteArray bytes, qsizetype offset, Field value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// A table laid out as the media module's: its header and one factory.
struct FakeTable {
    static constexpr quint32 kAbi = 1;
    ModuleTableHeader header;
    void* (*player)(const void*);
};

} // namespace

// The modules load from beside the running executable, as the app's do (every GUI test has them there); the
// system's libraries load by their names, as libpulse does.
class TestModuleLibrary : public QObject {
    Q_OBJECT
private slots:
    void findsEntryPointsBesideTheExecutable_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("symbol");
        QTest::addColumn<bool>("found");
        const QString media = besideTheExecutable(QStringLiteral("marlune-media"));
        QTest::newRow("the media module's entry") << media << QByteArray(ModuleLibrary::kEntry) << true;
        QTest::newRow("a symbol the module lacks") << media << QByteArray("marlune_nothing") << false;
        QTest::newRow("no such module") << besideTheExecutable(QStringLiteral("marlune-nothing"))
                                        << QByteArray(ModuleLibrary::kEntry) << false;
        QTest::newRow("a system library's function")
            << "libpulse.so.0" << QByteArray("pa_context_new") << true;
        QTest::newRow("no such system library")
            << "libmarlune-nothing.so.0" << QByteArray("marlune_nothing") << false;
    }
    void findsEntryPointsBesideTheExecutable() {
        QFETCH(QString, library);
        QFETCH(QByteArray, symbol);
        QFETCH(bool, found);
        // Twice: a library that failed once stays failed, one that loaded stays loaded.
        for (int pass = 0; pass < 2; ++pass)
            QCOMPARE(ModuleLibrary::function(library, symbol.constData()) != nullptr, found);
    }

    // A module's one entry is the function of that name in the file beside the executable.
    void entryIsTheModulesOwn() {
        const QString media = besideTheExecutable(QStringLiteral("marlune-media"));
        QVERIFY(ModuleLibrary::entry(QStringLiteral("marlune-media")));
        QVERIFY(ModuleLibrary::entry(QStringLiteral("marlune-media")) ==
                ModuleLibrary::function(media, ModuleLibrary::kEntry));
        QVERIFY(!ModuleLibrary::entry(QStringLiteral("marlune-nothing")));
    }

    // A file of the module's name that is no shared object answers null, and the app goes on.
    void brokenModuleAnswersNull() {
        const QString path = besideTheExecutable(QStringLiteral("marlune-broken"));
        QVERIFY(write(path, "not an ELF file"));
        const auto remove = qScopeGuard([&] { QFile::remove(path); });
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Library .*/libmarlune-broken\\.so not loaded: is not an ELF"));
        QVERIFY(!ModuleLibrary::entry(QStringLiteral("marlune-broken")));
    }

    // A copy of a real module cut inside its loadable segments (a copy a full disk ended) is refused before it
    // is mapped, with a word why: mapped, the loader's touch of its missing pages ends the process (SIGBUS).
    void truncatedModuleIsRefused_data() {
        QTest::addColumn<QString>("module");
        QTest::addColumn<int>("length");
        QTest::newRow("media module at 4 KB") << "marlune-media" << 4096;
        QTest::newRow("media module at 64 KB") << "marlune-media" << 65536;
    }
    void truncatedModuleIsRefused() {
        QFETCH(QString, module);
        QFETCH(int, length);
        const QByteArray whole = realModule(module);
        QVERIFY(whole.size() > length);
        const QString name = QStringLiteral("marlune-cut-%1-%2").arg(module).arg(length);
        const QString path = besideTheExecutable(name);
        QVERIFY(write(path, whole.first(length)));
        const auto remove = qScopeGuard([&] { QFile::remove(path); });
        QVERIFY(ModuleLibrary::unfit(path).contains(QLatin1String("cut short")));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^Library .*/lib%1\\.so not loaded: is cut short").arg(name)));
        for (int pass = 0; pass < 2; ++pass)
            QVERIFY(!ModuleLibrary::entry(name));
    }

    // Only a whole 64-bit shared object of this machine passes; each fault of a real module's headers is named.
    void checksTheHeaders_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why"); // empty: fit
        const QByteArray media = realModule(QStringLiteral("marlune-media"));
        QVERIFY(media.size() > qsizetype(sizeof(Elf64_Ehdr)));
        Elf64_Ehdr header;
        std::memcpy(&header, media.constData(), sizeof header);
        QTest::newRow("the media module") << media << QString();
        QTest::newRow("empty") << QByteArray() << "not an ELF file";
        QTest::newRow("the header cut") << media.first(40) << "not an ELF file";
        QTest::newRow("32-bit") << patched(media, EI_CLASS, char(ELFCLASS32)) << "not built for this machine";
        QTest::newRow("big-endian") << patched(media, EI_DATA, char(ELFDATA2MSB))
                                    << "not built for this machine";
        QTest::newRow("another machine")
            << patched(media, offsetof(Elf64_Ehdr, e_machine), Elf64_Half(EM_RISCV))
            << "not built for this machine";
        QTest::newRow("an executable")
            << patched(media, offsetof(Elf64_Ehdr, e_type), Elf64_Half(ET_EXEC)) << "not a shared object";
        QTest::newRow("program headers past the end")
            << patched(media, offsetof(Elf64_Ehdr, e_phoff), Elf64_Off(media.size() - 8)) << "cut short";
        QTest::newRow("a program header count past any module")
            << patched(media, offsetof(Elf64_Ehdr, e_phnum), Elf64_Half(0xffff))
            << "no usable program headers";
        // The section headers are the file's last part: one byte less leaves every segment whole.
        QVERIFY(header.e_shoff + quint64(header.e_shnum) * header.e_shentsize == quint64(media.size()));
        QTest::newRow("the last byte gone") << media.chopped(1) << "section headers";
        QTest::newRow("inside a segment") << media.first(qsizetype(header.e_phoff + 56 * header.e_phnum + 1))
                                          << "a loadable segment ends at byte";
    }
    void checksTheHeaders() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        const QString path = besideTheExecutable(QStringLiteral("marlune-checked"));
        QVERIFY(write(path, bytes));
        const auto remove = qScopeGuard([&] { QFile::remove(path); });
        const QString unfit = ModuleLibrary::unfit(path);
        if (why.isEmpty())
            QVERIFY2(unfit.isEmpty(), qPrintable(unfit));
        else
            QVERIFY2(unfit.contains(why), qPrintable(unfit));
    }

    // A table is used only when it is one this app understands: anything else is refused with the reason in the
    // log, and nothing in it is called (a null or wild factory would crash the first player).
    void checksTheTable_data() {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("why"); // empty: used
        QTest::newRow("fit") << "fit" << QString();
        QTest::newRow("no table") << "null-table"
                                  << "answered no table";
        QTest::newRow("a null factory") << "null-player"
                                        << "factory 0 is null";
        QTest::newRow("another layout") << "other-abi"
                                        << "has layout 2, the app's is 1";
        QTest::newRow("another size") << "other-size"
                                      << "is 24 bytes, the app's 16";
        QTest::newRow("a wild factory") << "wild-player"
                                        << "factory 0 points outside its code";
        QTest::newRow("a factory into data") << "player-in-data"
                                             << "factory 0 points outside its code";
        QTest::newRow("a table in the entry's name") << "data-entry"
                                                     << "is no function of its own";
    }
    void checksTheTable() {
        QFETCH(QString, module);
        QFETCH(QString, why);
        const QString name = QStringLiteral("marlune-table-") + module;
        if (!why.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Module .*/lib%1\\.so not used: .*%2$")
                                                        .arg(name, QRegularExpression::escape(why))));
        const FakeTable* table = ModuleLibrary::factories<FakeTable>(name);
        QCOMPARE(table != nullptr, why.isEmpty());
        if (table)
            QCOMPARE(table->player(nullptr), nullptr);
    }

    // Not a file to map at all.
    void refusesWhatIsNoFile() {
        QVERIFY(ModuleLibrary::unfit(QCoreApplication::applicationDirPath()).contains("not a regular file"));
        QVERIFY(ModuleLibrary::unfit(besideTheExecutable(QStringLiteral("marlune-nothing")))
                    .contains("cannot be opened"));
    }
};

QTEST_MAIN(TestModuleLibrary)
#include "test_module_library.moc"
