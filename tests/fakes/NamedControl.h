#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace testsupport {

// A control of a page by its object name, as the page names it; a name the page does not have ends the run
// with what was looked for.
template <typename T> T* named(const QObject& page, const char* name) {
    T* found = page.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("%s has no %s named %s", page.metaObject()->className(), T::staticMetaObject.className(),
               name);
    return found;
}

template <typename T> T* named(const QObject* page, const char* name) {
    return named<T>(*page, name);
}

template <typename T, typename Page> T* named(const std::unique_ptr<Page>& page, const char* name) {
    return named<T>(*page, name);
}

} // namespace testsupport
