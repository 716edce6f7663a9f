#pragma once

#include <QtGlobal>

#include <atomic>
#include <typeinfo>

// The backend a service of the platform runs on in this process. A service's interface derives from
// SharedBackend<Service>, which gives it Service::shared() and Service::setShared(), written here once. The app's
// composition root (app/PlatformBackends) chooses the backend at start, as a maker that makes it at its first
// call and answers the same one after, so nothing is made that the run never uses. A test puts a fake over the
// chosen one with Service::setShared() and takes it off with setShared(nullptr); the caller keeps ownership.
template <class Service> class SharedBackend {
public:
    using Maker = Service& (*)();

    static Service& shared() {
        if (Service* installed = slot().installed.load())
            return *installed;
        const Maker maker = slot().maker.load();
        if (!maker)
            qFatal("No backend was chosen for %s: the app chooses every backend at start",
                   typeid(Service).name());
        return maker();
    }
    static void choose(Maker maker) { slot().maker.store(maker); }
    static void setShared(Service* service) { slot().installed.store(service); }

protected:
    SharedBackend() = default;
    ~SharedBackend() = default;

private:
    struct Slot {
        std::atomic<Maker> maker{nullptr};
        std::atomic<Service*> installed{nullptr};
    };
    static Slot& slot() {
        static Slot one;
        return one;
    }
};
