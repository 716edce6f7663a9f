#include "app/PlatformBackends.h"
#include "fakes/FakeUrlOpener.h"
#include "platform/SharedBackend.h"

#include <QCoreApplication>

namespace {

// Every test runs on the backends the app chooses at its start, and puts a fake over one with its service's
// setShared(). Links are the exception: no test hands one to the desktop (it would start the machine's browser),
// so they go to an opener that refuses them unless a test puts its own.
void chooseAsTheAppDoes() {
    PlatformBackends::choose();
    SharedBackend<UrlOpener>::choose([]() -> UrlOpener& {
        static FakeUrlOpener refusing;
        return refusing;
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(chooseAsTheAppDoes)
