#include "platform/codex/CodexHomeWatch.h"

#include "platform/codex/CodexHomeFingerprint.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QStringList>

#include <dirent.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

// On the home itself only names coming and going: what is written to its files is heard on the stamped files'
// own watches, so a file no answer is made from (the log database an owner writes every few seconds) wakes no
// one.
constexpr uint32_t kHomeEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                   IN_DONT_FOLLOW;
// The home itself gone, moved or unmounted, or the kernel's queue over its limit.
constexpr uint32_t kLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW;
// What a Codex process that only reads does to the state databases: opened for writing and closed, the logs'
// owner and mode set. No change by itself; the stamp tells.
constexpr uint32_t kClosedOrTouched = IN_CLOSE_WRITE | IN_ATTRIB;

// File systems whose files another machine may change: inotify hears only this one's changes.
bool sharedFileSystem(const QString& path) {
    struct statfs fs {};
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE (sshfs and the like)
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x47504653UL: // GPFS
    case 0x0BD00BD0UL: // Lustre
    case 0x01021997UL: // 9P
        return true;
    default:
        return false;
    }
}

// The session folders below folder are walked; false on a symlink or an unreadable folder among them.
bool subfolders(const QString& folder, QStringList* found) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const QByteArray path = QFile::encodeName(folder) + '/' + name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            type = ::lstat(path.constData(), &st) != 0 ? DT_UNKNOWN
                   : S_ISDIR(st.st_mode)               ? DT_DIR
                   : S_ISLNK(st.st_mode)               ? DT_LNK
                                                       : DT_REG;
        }
        if (type == DT_LNK || type == DT_UNKNOWN) {
            ok = false;
            break;
        }
        if (type == DT_DIR)
            *found << QFile::decodeName(path);
    }
    ::closedir(dir);
    return ok;
}

} // namespace

CodexHomeWatch::CodexHomeWatch()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_news(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    epoll_event readable{};
    readable.events = EPOLLIN;
    if (!m_news || ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_news.get(), &readable) != 0)
        m_epoll.reset();
}

void CodexHomeWatch::look() {
    const bool before = m_changed;
    drain();
    if (m_changed && !before)
        tell();
}

void CodexHomeWatch::tell() {
    const eventfd_t one = 1;
    if (m_news) [[maybe_unused]]
        const ssize_t n = ::write(m_news.get(), &one, sizeof one);
}

std::optional<quint64> CodexHomeWatch::arm(const QString& home) {
    const QMutexLocker lock(&m_mutex);
    look();
    if (m_fd && !m_changed && home == m_home)
        return m_mark;
    ++m_mark;
    tell();
    if (!build(home)) {
        m_fd.reset();
        m_changed = true;
        return std::nullopt;
    }
    m_home = home;
    m_changed = false;
    return m_mark;
}

bool CodexHomeWatch::unchangedSince(quint64 mark) {
    const QMutexLocker lock(&m_mutex);
    const bool before = m_changed;
    drain();
    recheck();
    if (m_changed && !before)
        tell();
    return m_fd && !m_changed && mark == m_mark;
}

std::optional<bool> CodexHomeWatch::unchangedSinceNow(quint64 mark) {
    if (!m_mutex.tryLock())
        return std::nullopt;
    look();
    std::optional<bool> unchanged = m_fd && !m_changed && mark == m_mark;
    // A file to look at first: not on this thread.
    if (*unchanged && !m_recheck.isEmpty())
        unchanged.reset();
    // Told while the mutex is held: nothing told after this is lost.
    eventfd_t told = 0;
    if (m_news) [[maybe_unused]]
        const int n = ::eventfd_read(m_news.get(), &told);
    m_mutex.unlock();
    return unchanged;
}

void CodexHomeWatch::recheck() {
    for (const QString& name : std::as_const(m_recheck)) {
        if (m_changed)
            break;
        const auto kept = m_stamps.constFind(name);
        m_changed = kept == m_stamps.constEnd() || !kept->unchanged();
    }
    m_recheck.clear();
}

bool CodexHomeWatch::build(const QString& home) {
    m_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_fd || home.isEmpty() || sharedFileSystem(home))
        return false;
    // The instance closed before it leaves the epoll set by itself.
    epoll_event readable{};
    readable.events = EPOLLIN;
    if (m_epoll && ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_fd.get(), &readable) != 0)
        return false;
    m_homeWatch = ::inotify_add_watch(m_fd.get(), QFile::encodeName(home).constData(), kHomeEvents);
    if (m_homeWatch < 0)
        return false;
    // Stamped after the watch: a change from now on is an event, or a stamp unlike this one.
    m_stamps.clear();
    m_recheck.clear();
    m_fileWatches.clear();
    QDir folder(home);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!CodexHomeFingerprint::stampsName(name))
            continue;
        // Watched before it is stamped; one gone meanwhile was an event on the home.
        const QString path = home + u'/' + name;
        const int watch = ::inotify_add_watch(m_fd.get(), QFile::encodeName(path).constData(), kFileEvents);
        if (watch < 0 && errno != ENOENT)
            return false;
        if (watch >= 0)
            m_fileWatches.insert(watch, name);
        m_stamps.insert(name, FileStamp::of(path));
    }
    const QString sessions = home + QStringLiteral("/sessions");
    struct stat st {};
    // No sessions folder yet: its appearing is an event on the home.
    if (::lstat(QFile::encodeName(sessions).constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode) || sharedFileSystem(sessions))
        return false;
    // Each folder is watched before it is read: a folder added meanwhile is an event on its parent.
    QStringList pending{sessions};
    int folders = 0;
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        if (++folders > CodexHomeFingerprint::kMaxFolders ||
            ::inotify_add_watch(m_fd.get(), QFile::encodeName(folder).constData(), kFolderEvents) < 0 ||
            !subfolders(folder, &pending))
            return false;
    }
    return true;
}

void CodexHomeWatch::drain() {
    if (!m_fd)
        return;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            if (m_changed)
                continue;
            const auto file = m_fileWatches.constFind(event->wd);
            if (event->mask & IN_Q_OVERFLOW) {
                m_changed = true;
            } else if (file != m_fileWatches.constEnd()) {
                // A stamped file written, gone or moved; only closed or touched, its stamp tells.
                if ((event->mask & ~kClosedOrTouched) == 0)
                    m_recheck.insert(*file);
                else
                    m_changed = true;
            } else if (event->wd != m_homeWatch || (event->mask & kLost)) {
                m_changed = true;
            } else if (event->len > 0) {
                const QString name = QFile::decodeName(event->name);
                m_changed = name == QLatin1String("sessions") || CodexHomeFingerprint::stampsName(name);
            }
        }
    }
}
