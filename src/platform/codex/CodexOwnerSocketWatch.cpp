#include "platform/codex/CodexOwnerSocketWatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>

namespace {

const QLatin1String kFolder("app-server-control");
const QLatin1String kSocket("app-server-control.sock");
constexpr uint32_t kNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Access to the folder or the socket changed. Heard on the folder's own watch (for itself too), not on the home,
// where every file's attributes would wake the main thread (an owner's log database has them set each minute).
constexpr uint32_t kAccess = IN_ATTRIB;
constexpr uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

CodexOwnerSocketWatch::CodexOwnerSocketWatch(QObject* parent) : QObject(parent) {
}

CodexOwnerSocketWatch::~CodexOwnerSocketWatch() = default;

void CodexOwnerSocketWatch::watch(const QString& home) {
    if (home == m_home && m_fd)
        return;
    lose();
    m_home = home;
    if (home.isEmpty())
        return;
    m_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_fd)
        return;
    m_homeWatch =
        ::inotify_add_watch(m_fd.get(), QFile::encodeName(home).constData(), kNames | kSelf | IN_ONLYDIR);
    if (m_homeWatch < 0) {
        lose();
        return;
    }
    watchFolder();
    m_notifier = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CodexOwnerSocketWatch::read);
}

void CodexOwnerSocketWatch::watchFolder() {
    // A folder made after the watch on home was placed is an event there, so none is missed in between.
    m_folderWatch = ::inotify_add_watch(m_fd.get(), QFile::encodeName(m_home + u'/' + kFolder).constData(),
                                        kNames | kAccess | kSelf | IN_ONLYDIR | IN_DONT_FOLLOW);
}

void CodexOwnerSocketWatch::lose() {
    // It may be the notifier's own call that gets here.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
    }
    m_notifier = nullptr;
    m_fd.reset();
    m_homeWatch = -1;
    m_folderWatch = -1;
}

void CodexOwnerSocketWatch::read() {
    alignas(inotify_event) char buffer[4096];
    bool told = false;
    bool lost = false;
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            if (event->mask & IN_Q_OVERFLOW) {
                told = true;
            } else if (event->wd == m_homeWatch) {
                if (event->mask & (kSelf | IN_IGNORED | IN_UNMOUNT)) {
                    lost = true;
                } else if (name == kFolder) {
                    told = true;
                    if (event->mask & (IN_CREATE | IN_MOVED_TO))
                        watchFolder();
                }
            } else if (event->wd == m_folderWatch) {
                if (event->mask & (kSelf | IN_IGNORED))
                    m_folderWatch = -1;
                told = told || name == kSocket || (event->mask & kSelf) ||
                       (name.isEmpty() && (event->mask & kAccess));
            }
        }
    }
    // The home itself went: nothing here can tell any more until it is watched again.
    if (lost) {
        const QString home = m_home;
        lose();
        m_home = home;
        told = true;
    }
    if (told)
        emit moved();
}
