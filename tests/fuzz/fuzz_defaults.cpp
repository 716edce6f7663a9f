// The user defaults' loader on any file content. A file that loads keeps every value through a save and a
// load; one that does not is moved aside untouched and the defaults start empty.

#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QString folder() {
    // tmpfs where there is one: every input is written, synced and read back.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/marlune-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/marlune-fuzz-XXXXXX"));
    if (!dir.isValid())
        std::abort();
    return dir.path();
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool sameEntries(const Defaults& a, const Defaults& b) {
    if (a.keys() != b.keys())
        return false;
    for (const QString& key : a.keys()) {
        if (a.value(key) != b.value(key) || a.dataValue(key) != b.dataValue(key))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Defaults coalesces its writes with a timer, which wants an application object.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QDir dir(folder());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
    Defaults loaded(path);
    if (!loaded.lastError().isEmpty()) {
        // Refused: kept aside as it was, nothing in its place, nothing loaded.
        const QStringList aside = dir.entryList({QStringLiteral("defaults.json.damaged-*")}, QDir::Files);
        if (aside.size() != 1 || QFile::exists(path) || contentOf(dir.filePath(aside.value(0))) != bytes ||
            !loaded.keys().isEmpty())
            std::abort();
        return 0;
    }
    // A change makes it write every value; read back, each is what was loaded.
    loaded.setValue(QStringLiteral("fuzz.written"), true);
    if (!loaded.flush())
        std::abort();
    const Defaults reread(path);
    if (!reread.lastError().isEmpty() || !sameEntries(loaded, reread))
        std::abort();
    return 0;
}
