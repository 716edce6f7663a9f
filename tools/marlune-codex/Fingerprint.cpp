/*
 * Records the state of a Codex home as a set of lstat stamps, so that a later run can tell whether
 * anything it depends on has moved, and reads clocks to give the age of such a record. Taking a
 * fingerprint stamps a short list of files, then walks the session folders; only a walk that
 * reaches its end is marked complete. The two checks stamp the same paths again and compare, and
 * both answer false for an incomplete fingerprint. Fingerprints pass through JSON between runs,
 * and reading one back rejects any malformed stamp. Throughout, doubt counts as change.
 */
#include "Fingerprint.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

namespace {

constexpr int kMaxFiles = 64;

// Accepts names such as state_5.sqlite and state_5.sqlite-wal; state_5.sqlite-shm does not match,
// so a change to it goes unnoticed here.
bool isStateDatabase(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^state_[0-9]{1,6}\\.sqlite(-wal)?$"));
    return pattern.match(name).hasMatch();
}

// Names in a folder, or false when it cannot be read. With folders: also false when an entry is a symlink (what
// it points at could change unseen).
bool namesIn(const QString& folder, QStringList* names, QList<bool>* folders) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        *names << QFile::decodeName(name);
        // One flag is appended per name, so folders[i] belongs to names[i]; take relies on that
        // pairing.
        if (folders) {
            bool isFolder = entry->d_type == DT_DIR;
            bool isLink = entry->d_type == DT_LNK;
            // Some file systems do not report a type in the directory entry, so lstat has to
            // supply it. If lstat fails, the entry counts as neither folder nor link.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                const QByteArray path = QFile::encodeName(folder) + '/' + name;
                const bool ok = ::lstat(path.constData(), &st) == 0;
                isFolder = ok && S_ISDIR(st.st_mode);
                isLink = ok && S_ISLNK(st.st_mode);
            }
            if (isLink) {
                ::closedir(dir);
                return false;
            }
            folders->append(isFolder);
        }
    }
    ::closedir(dir);
    return true;
}

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
qint64 clockMs(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

FileStamp FileStamp::of(const QString& path) {
    FileStamp stamp;
    stamp.path = path;
    struct stat st {};
    // Any lstat failure, not just an absent path, leaves the stamp as Missing with zeros for its
    // numbers.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    stamp.device = qint64(st.st_dev);
    stamp.inode = qint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

bool FileStamp::sameAs(const FileStamp& other) const {
    // Two Missing stamps of one path are equal, so a file that stays absent counts as unchanged.
    return kind != Kind::Other && kind == other.kind && path == other.path && device == other.device &&
           inode == other.inode && size == other.size && mtimeNs == other.mtimeNs;
}

QJsonArray FileStamp::toJson() const {
    // Numbers as text: a JSON number is a double, and nanoseconds since 1970 do not fit one exactly.
    return QJsonArray{path,
                      int(kind),
                      QString::number(device),
                      QString::number(inode),
                      QString::number(size),
                      QString::number(mtimeNs)};
}

bool FileStamp::fromJson(const QJsonValue& value, FileStamp* stamp) {
    const QJsonArray a = value.toArray();
    if (a.size() != 6 || !a.at(0).isString() || !a.at(1).isDouble())
        return false;
    // A number that is not a whole int becomes -1 here and fails the range check below, before the
    // cast to Kind.
    const int kind = a.at(1).toInt(-1);
    if (kind < int(Kind::Missing) || kind > int(Kind::Other))
        return false;
    bool ok[4] = {};
    stamp->path = a.at(0).toString();
    stamp->kind = Kind(kind);
    stamp->device = a.at(2).toString().toLongLong(&ok[0]);
    stamp->inode = a.at(3).toString().toLongLong(&ok[1]);
    stamp->size = a.at(4).toString().toLongLong(&ok[2]);
    stamp->mtimeNs = a.at(5).toString().toLongLong(&ok[3]);
    return ok[0] && ok[1] && ok[2] && ok[3];
}

// An empty list means failure, since a successful one holds at least the CLI and the session
// index, present or not.
QList<FileStamp> HomeFingerprint::files(const QString& codexHome, const QString& cliPath) {
    QList<FileStamp> stamps{FileStamp::of(cliPath)};
    QStringList names;
    if (!namesIn(codexHome, &names, nullptr))
        return {};
    names.erase(
        std::remove_if(names.begin(), names.end(), [](const QString& n) { return !isStateDatabase(n); }),
        names.end());
    if (names.size() > kMaxFiles)
        return {};
    // Directory order is not guaranteed, and filesUnchanged compares by position, so the names
    // need a fixed order.
    std::sort(names.begin(), names.end());
    for (const QString& name : names)
        stamps << FileStamp::of(codexHome + u'/' + name);
    stamps << FileStamp::of(codexHome + QStringLiteral("/session_index.jsonl"));
    return stamps;
}

HomeFingerprint HomeFingerprint::take(const QString& codexHome, const QString& cliPath) {
    HomeFingerprint fp;
    fp.m_files = files(codexHome, cliPath);
    if (fp.m_files.isEmpty())
        return fp;
    QStringList pending{codexHome + QStringLiteral("/sessions")};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        // The stamp comes before the listing: an entry added in between changes the folder's time,
        // and the next check sees it. The other order could miss that entry for good.
        const FileStamp stamp = FileStamp::of(folder);
        fp.m_folders << stamp;
        // Exactly 4096 folders still pass; the 4097th ends the walk with m_complete false.
        if (fp.m_folders.size() > kMaxFolders)
            return fp;
        // A missing sessions folder is recorded as missing: its appearing is a change.
        if (stamp.kind != FileStamp::Kind::Folder)
            continue;
        QStringList names;
        QList<bool> isFolder;
        if (!namesIn(folder, &names, &isFolder))
            return fp;
        for (int i = 0; i < names.size(); ++i) {
            if (isFolder.at(i))
                pending << folder + u'/' + names.at(i);
        }
    }
    fp.m_complete = true;
    return fp;
}

bool HomeFingerprint::filesUnchanged(const QString& codexHome, const QString& cliPath) const {
    if (!m_complete)
        return false;
    const QList<FileStamp> now = files(codexHome, cliPath);
    // If the files cannot be listed now, the list is empty and differs in size from the recorded
    // one, so this also counts as a change.
    if (now.size() != m_files.size())
        return false;
    for (int i = 0; i < now.size(); ++i) {
        if (!now.at(i).sameAs(m_files.at(i)))
            return false;
    }
    return true;
}

// A folder's time moves when an entry is added, removed or renamed, not when a file inside it
// grows, so growth of an existing rollout has to be checked separately.
bool HomeFingerprint::foldersUnchanged() const {
    if (!m_complete)
        return false;
    for (const FileStamp& folder : m_folders) {
        if (!FileStamp::of(folder.path).sameAs(folder))
            return false;
    }
    return true;
}

// Completeness is not written, and fromJson marks what it accepts as complete, so check complete()
// before storing a fingerprint.
QJsonObject HomeFingerprint::toJson() const {
    QJsonArray files;
    for (const FileStamp& s : m_files)
        files.append(s.toJson());
    QJsonArray folders;
    for (const FileStamp& s : m_folders)
        folders.append(s.toJson());
    return QJsonObject{{QStringLiteral("files"), files}, {QStringLiteral("folders"), folders}};
}

bool HomeFingerprint::fromJson(const QJsonObject& json, HomeFingerprint* fingerprint) {
    const QJsonArray files = json.value(QStringLiteral("files")).toArray();
    const QJsonArray folders = json.value(QStringLiteral("folders")).toArray();
    // The 2 covers the CLI and the session index, which files adds to at most 64 databases and
    // logs: 66 in all.
    if (files.isEmpty() || files.size() > kMaxFiles + 2 || folders.isEmpty() || folders.size() > kMaxFolders)
        return false;
    HomeFingerprint fp;
    for (const QJsonValue& v : files) {
        FileStamp s;
        if (!FileStamp::fromJson(v, &s))
            return false;
        fp.m_files << s;
    }
    for (const QJsonValue& v : folders) {
        FileStamp s;
        if (!FileStamp::fromJson(v, &s))
            return false;
        fp.m_folders << s;
    }
    fp.m_complete = true;
    *fingerprint = std::move(fp);
    return true;
}

ClockReading ClockReading::now() {
    ClockReading reading;
    reading.wallMs = clockMs(CLOCK_REALTIME);
    // CLOCK_BOOTTIME also counts time spent suspended, so it keeps pace with the wall clock across
    // a sleep.
    reading.bootMs = clockMs(CLOCK_BOOTTIME);
    QFile id(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (id.open(QIODevice::ReadOnly))
        reading.bootId = QString::fromLatin1(id.read(64).trimmed());
    return reading;
}

qint64 ClockReading::msSince(const ClockReading& earlier) const {
    // An unreadable boot id stays empty and gives no age, even when both readings lack it.
    if (bootId.isEmpty() || bootId != earlier.bootId)
        return -1;
    const qint64 wall = wallMs - earlier.wallMs;
    const qint64 boot = bootMs - earlier.bootMs;
    // With 5000 ms on the wall clock and 3800 ms since boot, the gap of 1200 ms gives -1; with
    // 4500 ms on the wall clock the answer is 3800.
    if (wall < 0 || boot < 0 || std::abs(wall - boot) > 1000)
        return -1;
    return boot;
}
