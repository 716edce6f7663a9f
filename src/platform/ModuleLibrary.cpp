#include "platform/ModuleLibrary.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibrary>
#include <QMutex>

#include <memory>

QFunctionPointer ModuleLibrary::entry(const QString& name, const char* symbol) {
    static QMutex mutex;
    // Each module's library, or null after it failed once; never unloaded.
    static QHash<QString, std::shared_ptr<QLibrary>> libraries;
    const QMutexLocker lock(&mutex);
    auto found = libraries.find(name);
    if (found == libraries.end()) {
        auto library = std::make_shared<QLibrary>(QCoreApplication::applicationDirPath() +
                                                  QStringLiteral("/lib") + name + QStringLiteral(".so"));
        // Every symbol bound now: a module that cannot run fails here, not at its first call.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!library->load()) {
            qCWarning(lcApp) << "Module" << name << "did not load:" << library->errorString();
            library.reset();
        }
        found = libraries.insert(name, library);
    }
    if (!*found)
        return nullptr;
    const QFunctionPointer function = (*found)->resolve(symbol);
    if (!function)
        qCWarning(lcApp) << "Module" << name << "has no" << symbol;
    return function;
}
