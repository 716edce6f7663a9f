/*
 * Stores what the bridge has already worked out in files that later runs can pick up. CacheFolder
 * checks one folder, keeps its descriptor and reads, replaces or removes files relative to it;
 * when the folder is refused, loads miss and writes do nothing. BridgeCache holds JSON entries by
 * thread and by rollout path, each handed back only while its key or file stamp matches; the order
 * is load, look up and set, then save. TasksMemo keeps answer text beside the stamps it was made
 * from, so a caller can load it, compare the rollouts with the disk and reuse the text without
 * building it again.
 */
#include "Cache.h"

#include "BridgeMapping.h"
#include "JsonSpans.h"
#include "platform/FileDescriptor.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Caps what is read back for either cache; TasksMemo also removes its file rather than write a
// larger one.
constexpr qint64 kMaxCacheBytes = 8 * 1024 * 1024;
constexpr int kMaxEntries = 5000;
// Compared whole on load, so changing it makes existing cache files count as absent.
const char* const kFormat = "marlune-codex-cache-1";
// 2: confirmed states carry no syncState; 3: task keys for per-thread reuse; 4: lastState worded as the state
// is. Older answers are not given again.
const char* const kMemoFormat = "marlune-codex-tasks-4";

// Header line, then the task keys, the head and the threads; the digest covers all four so a torn or edited
// file is not used.
QByteArray memoDigest(const QByteArray& header, const QByteArray& keys, const QByteArray& head,
                      const QByteArray& threads) {
    // The line break hashed after each part fixes where the parts end: without it "ab" and "c"
    // would give the same digest as "a" and "bc".
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray* part : {&header, &keys, &head, &threads}) {
        hash.addData(*part);
        hash.addData("\n");
    }
    return hash.result().toHex();
}
} // namespace

// Built on first use and then kept for the whole process, so a folder refused at that moment stays
// refused until the process ends.
CacheFolder& CacheFolder::shared() {
    static CacheFolder folder(marluneCacheFolder());
    return folder;
}

// Either m_fd ends up holding the checked folder or m_problem says why not.
CacheFolder::CacheFolder(const QString& path) : m_path(path) {
    const QByteArray native = QFile::encodeName(path);
    // Makes only the parents. The folder itself is left to mkdir, which gives it mode 0700 from
    // the start and reports EEXIST when something is already there; what that is gets checked
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        m_problem = QStringLiteral("cannot create it: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // O_NOFOLLOW and O_DIRECTORY make a link or a plain file in this place fail to open. The
    // checks that follow look at the open descriptor, not the path, so the folder checked is the
    // very one used later, even if the path is changed meanwhile.
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        m_problem =
            errno == ELOOP || errno == ENOTDIR
                ? QStringLiteral("it is not a folder")
                : QStringLiteral("cannot open it: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    struct stat st {};
    // Write permission for group or others refuses the folder instead of being taken away, since
    // others could already have put files in it. Mode 0755 passes and is narrowed to 0700 below;
    // mode 0775 is refused and shown as "0775".
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        m_problem = QStringLiteral("it is not a folder");
    else if (st.st_uid != ::geteuid())
        m_problem = QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        m_problem = QStringLiteral("others may write to it (mode %1)")
                        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (!m_problem.isEmpty())
        return;
    // Ours and closed to writers: what others may still read of it is taken away too.
    if ((st.st_mode & 0777) != 0700)
        ::fchmod(fd.get(), 0700);
    // Set only after the checks have passed: an empty m_fd is how read, write and remove know the
    // folder was refused.
    m_fd = std::move(fd);
}

// Missing means only that no such file exists; a file that is too large, has the wrong owner or
// mode, or cannot be read is Refused. *out is changed only on Done.
CacheFolder::Read CacheFolder::read(const QString& name, qint64 maxBytes, QByteArray* out) const {
    if (!m_fd)
        return Read::Refused;
    // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOCTTY keeps a terminal from
    // becoming the controlling one; the regular-file check below then turns both away.
    const FileDescriptor fd(::openat(m_fd.get(), QFile::encodeName(name).constData(),
                                     O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return errno == ENOENT ? Read::Missing : Read::Refused;
    struct stat st {};
    // Any permission for group or others refuses the file: write creates its files with 0600, so
    // one with 0644 did not get that mode from there.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size > maxBytes)
        return Read::Refused;
    // Read to the end, not to the size fstat gave: a file that grew past the cap meanwhile is refused too.
    QByteArray bytes(qsizetype(st.st_size) + 1, '\0');
    // The buffer is one byte larger than the file, so an unchanged file leaves room for the read
    // that returns 0 and ends the loop. A full buffer doubles, up to one byte past the cap. With a
    // cap of 100 and a file of 60 that is growing, it goes from 61 to 101 bytes; filling the 101st
    // shows the file is over the cap.
    qint64 done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > maxBytes)
                break;
            bytes.resize(qsizetype(std::min<qint64>(bytes.size() * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                done = -1;
            break;
        }
        done += n;
    }
    if (done < 0 || done > maxBytes)
        return Read::Refused;
    bytes.truncate(qsizetype(done));
    *out = std::move(bytes);
    return Read::Done;
}

// Writes a temporary file and renames it over the target, so a reader finds the old content or the
// new, not a part of it. With durable set, false can also mean that the new file is in place but
// the folder could not be synced.
bool CacheFolder::write(const QString& name, const QByteArray& bytes, bool durable) const {
    if (!m_fd)
        return false;
    const QByteArray target = QFile::encodeName(name);
    // The pid keeps two processes writing the same name apart: process 4711 writes
    // "<name>.4711.tmp". It lies in the same folder as the target, which the rename needs to be
    // atomic.
    const QByteArray temp = target + '.' + QByteArray::number(::getpid()) + ".tmp";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    FileDescriptor fd(::openat(m_fd.get(), temp.constData(), flags, 0600));
    if (!fd && errno == EEXIST) {
        // Left by a run that had this pid before and did not finish.
        ::unlinkat(m_fd.get(), temp.constData(), 0);
        fd.reset(::openat(m_fd.get(), temp.constData(), flags, 0600));
    }
    if (!fd)
        return false;
    ::fchmod(fd.get(), 0600);
    // One write may take fewer bytes than asked, so the loop goes on from done. Stopping early
    // leaves done short of the size, which counts as a failure below.
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // The content is synced before the rename; the other way round, a crash could leave the
    // target's name on data that never reached the disk.
    bool ok = done == bytes.size() && (!durable || ::fsync(fd.get()) == 0);
    // close stands first so that it runs even after an earlier failure, and a failed close fails
    // the write too.
    ok = fd.close() && ok;
    if (!ok || ::renameat(m_fd.get(), temp.constData(), m_fd.get(), target.constData()) != 0) {
        ::unlinkat(m_fd.get(), temp.constData(), 0);
        return false;
    }
    // The rename is an entry of the folder: durable once the folder is synced too.
    return !durable || ::fsync(m_fd.get()) == 0;
}

void CacheFolder::remove(const QString& name) const {
    if (m_fd)
        ::unlinkat(m_fd.get(), QFile::encodeName(name).constData(), 0);
}

// The home is remembered before anything is read, because save writes it even when no cache could
// be loaded. Bytes that do not parse give an empty object, whose format does not match, so a
// broken file ends like one made for another home: nothing is taken from it.
void BridgeCache::load(const QString& codexHome) {
    m_codexHome = codexHome;
    QByteArray bytes;
    if (CacheFolder::shared().read(QLatin1String(kFileName), kMaxCacheBytes, &bytes) !=
        CacheFolder::Read::Done)
        return;
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat) ||
        root.value(QStringLiteral("codexHome")).toString() != codexHome)
        return;
    m_turns = root.value(QStringLiteral("turns")).toObject();
    m_rollouts = root.value(QStringLiteral("rollouts")).toObject();
}

void BridgeCache::save() {
    if (!m_dirty)
        return;
    // Bounded: a cache that grew past its cap starts over.
    if (m_turns.size() > kMaxEntries)
        m_turns = {};
    // Each map is dropped on its own: 5001 rollouts clear the rollouts and leave the turns.
    if (m_rollouts.size() > kMaxEntries)
        m_rollouts = {};
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormat)},
                           {QStringLiteral("codexHome"), m_codexHome},
                           {QStringLiteral("turns"), m_turns},
                           {QStringLiteral("rollouts"), m_rollouts}};
    // No sync: a cache torn by a crash fails to parse and is rebuilt, and the 3 s poll should not wait on the
    // disk.
    CacheFolder::shared().write(QLatin1String(kFileName), QJsonDocument(root).toJson(QJsonDocument::Compact),
                                false);
}

// An entry made by setTurnsFailed has the key but no turn, so it is a miss here. *turn is left
// alone on a miss.
bool BridgeCache::lastTurn(const QString& threadId, const QString& key, QJsonObject* turn) const {
    const QJsonObject entry = m_turns.value(threadId).toObject();
    if (entry.value(QStringLiteral("key")).toString() != key ||
        !entry.value(QStringLiteral("turn")).isObject())
        return false;
    *turn = entry.value(QStringLiteral("turn")).toObject();
    return true;
}

// Replaces the thread's whole entry, so storing a turn also forgets a failure recorded by
// setTurnsFailed, and the reverse.
void BridgeCache::setLastTurn(const QString& threadId, const QString& key, const QJsonObject& turn) {
    m_turns.insert(threadId, QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("turn"), turn}});
    m_dirty = true;
}

// True only while the key, the size and the mtime are those the failure was recorded with; once
// the rollout changes, the recorded failure no longer counts.
bool BridgeCache::turnsFailed(const QString& threadId, const QString& key, qint64 size,
                              qint64 mtimeNs) const {
    const QJsonObject entry = m_turns.value(threadId).toObject();
    const QJsonObject failed = entry.value(QStringLiteral("failed")).toObject();
    return entry.value(QStringLiteral("key")).toString() == key && !failed.isEmpty() &&
           failed.value(QStringLiteral("size")).toDouble(-2) == double(size) &&
           failed.value(QStringLiteral("mtime")).toString() == QString::number(mtimeNs);
}

// The mtime is stored as text because JSON numbers are doubles here, exact only up to 2^53 (about
// 9.0e15), while present-day times in nanoseconds are near 1.7e18. Sizes stay far below that limit
// and are stored as numbers.
void BridgeCache::setTurnsFailed(const QString& threadId, const QString& key, qint64 size, qint64 mtimeNs) {
    m_turns.insert(threadId, QJsonObject{{QStringLiteral("key"), key},
                                         {QStringLiteral("failed"),
                                          QJsonObject{{QStringLiteral("size"), double(size)},
                                                      {QStringLiteral("mtime"), QString::number(mtimeNs)}}}});
    m_dirty = true;
}

// A path without an entry misses even when size is -1, the default used for the comparison: its
// mtime reads as an empty string, which no number's text equals.
bool BridgeCache::rollout(const QString& path, qint64 size, qint64 mtimeNs, QJsonObject* entry) const {
    const QJsonObject e = m_rollouts.value(path).toObject();
    if (e.value(QStringLiteral("size")).toDouble(-1) != double(size) ||
        e.value(QStringLiteral("mtime")).toString() != QString::number(mtimeNs))
        return false;
    *entry = e.value(QStringLiteral("entry")).toObject();
    return true;
}

void BridgeCache::setRollout(const QString& path, qint64 size, qint64 mtimeNs, const QJsonObject& entry) {
    m_rollouts.insert(path, QJsonObject{{QStringLiteral("size"), double(size)},
                                        {QStringLiteral("mtime"), QString::number(mtimeNs)},
                                        {QStringLiteral("entry"), entry}});
    m_dirty = true;
}

QLatin1String TasksMemo::fileName() const {
    return QLatin1String(m_kind == Kind::Tasks ? kFileName : kFullFileName);
}

// The digest is checked before any JSON is parsed, then the header must match the format, home and
// live flag asked for. The memo's fields are meant for use only after true. The task keys stay
// unparsed until keptTaskKeys is called.
bool TasksMemo::load(const QString& codexHome, bool live) {
    QByteArray bytes;
    if (CacheFolder::shared().read(fileName(), kMaxCacheBytes, &bytes) != CacheFolder::Read::Done)
        return false;
    // <digest>\n<header>\n<task keys>\n<head>\n<threads>: compact JSON never holds a raw line break. The parts
    // are views into the bytes read, which the memo keeps, not copies.
    qsizetype cut[4] = {};
    // Exactly four line breaks are accepted: a missing one ends the search, and a fifth is refused
    // below. The digest is 64 hex characters, so in an intact file cut[0] is 64 and the header
    // starts at 65.
    qsizetype from = 0;
    for (qsizetype& at : cut) {
        at = bytes.indexOf('\n', from);
        if (at < 0)
            return false;
        from = at + 1;
    }
    if (bytes.indexOf('\n', from) >= 0)
        return false;
    // Moved before the views are made, since they point into m_bytes and do not own their data.
    // m_keys, head and threads rely on it, so m_bytes must not change while they are in use.
    m_bytes = std::move(bytes);
    const auto part = [&](qsizetype begin, qsizetype end) {
        return QByteArray::fromRawData(m_bytes.constData() + begin, end - begin);
    };
    const QByteArray parts[5] = {part(0, cut[0]), part(cut[0] + 1, cut[1]), part(cut[1] + 1, cut[2]),
                                 part(cut[2] + 1, cut[3]), part(cut[3] + 1, m_bytes.size())};
    if (memoDigest(parts[1], parts[2], parts[3], parts[4]) != parts[0])
        return false;
    // The default for live is the opposite of the value asked for, so a header without that field
    // is refused.
    const QJsonObject header = QJsonDocument::fromJson(parts[1]).object();
    // An empty codexHome: any scope (the poll that has not started Codex does not know it yet; the
    // fingerprint's own home is checked instead).
    if (header.value(QStringLiteral("format")).toString() != QLatin1String(kMemoFormat) ||
        (!codexHome.isEmpty() && header.value(QStringLiteral("codexHome")).toString() != codexHome) ||
        header.value(QStringLiteral("live")).toBool(!live) != live)
        return false;
    pages.clear();
    rollouts.clear();
    // The fingerprint is optional: a memo without one, or with one that cannot be read, still
    // loads, and hasFingerprint tells the caller not to rely on it.
    hasFingerprint = false;
    const QJsonObject fp = header.value(QStringLiteral("fingerprint")).toObject();
    if (!fp.isEmpty()) {
        madeAt.wallMs = fp.value(QStringLiteral("wallMs")).toString().toLongLong();
        madeAt.bootMs = fp.value(QStringLiteral("bootMs")).toString().toLongLong();
        madeAt.bootId = fp.value(QStringLiteral("bootId")).toString();
        home = fp.value(QStringLiteral("home")).toString();
        hasFingerprint = !home.isEmpty() && CodexHomeFingerprint::fromJson(fp, &fingerprint);
    }
    for (const QJsonValue& v : header.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject p = v.toObject();
        pages.append({p.value(QStringLiteral("digest")).toString().toLatin1(),
                      p.value(QStringLiteral("nextCursor")).toString()});
    }
    // Each row is path, size, mtime, device, inode, in the order save writes them. A size that is
    // not a whole number becomes -1, the mark of a rollout that was not there.
    for (const QJsonValue& v : header.value(QStringLiteral("rollouts")).toArray()) {
        const QJsonArray r = v.toArray();
        rollouts.append({r.at(0).toString(), wholeNumber(r.at(1)).value_or(-1),
                         r.at(2).toString().toLongLong(), r.at(3).toString(QStringLiteral("-1")).toLongLong(),
                         r.at(4).toString(QStringLiteral("-1")).toLongLong()});
    }
    whole = header.value(QStringLiteral("whole")).toBool(false);
    m_keys = parts[2];
    m_keysRead = false;
    taskKeys.clear();
    head = parts[3];
    threads = parts[4];
    // Looks only at the outer characters, as the digest already covers the content. Clearing pages
    // keeps a refused memo from showing pages without a usable answer.
    if (pages.isEmpty() || !head.startsWith('{') || !head.endsWith('}') || !threads.startsWith('[')) {
        pages.clear();
        return false;
    }
    return true;
}

// Writes the parts in the order load cuts them. head and threads go out as they stand, so they
// must be compact JSON without raw line breaks, or load will refuse the file.
void TasksMemo::save(const QString& codexHome, bool live) const {
    QJsonArray pageList;
    for (const Page& p : pages)
        pageList.append(QJsonObject{{QStringLiteral("digest"), QString::fromLatin1(p.digest)},
                                    {QStringLiteral("nextCursor"), p.nextCursor}});
    QJsonArray rolloutList;
    for (const Rollout& r : rollouts)
        rolloutList.append(QJsonArray{r.path, double(r.size), QString::number(r.mtimeNs),
                                      QString::number(r.device), QString::number(r.inode)});
    // Eight values a row, read back by position in keptTaskKeys: a change to the order here must
    // be made there too.
    QJsonArray taskList;
    for (const TaskKey& k : taskKeys)
        taskList.append(QJsonArray{QString::fromLatin1(k.thread), k.id, k.rollout.path,
                                   QString::number(k.rollout.size), QString::number(k.rollout.mtimeNs),
                                   QString::number(k.rollout.device), QString::number(k.rollout.inode),
                                   k.reusable});
    // Keys loaded and never looked at are written back as they were read.
    const QByteArray keys = m_keysRead ? QJsonDocument(taskList).toJson(QJsonDocument::Compact) : m_keys;
    QJsonObject headerObject{{QStringLiteral("format"), QLatin1String(kMemoFormat)},
                             {QStringLiteral("whole"), whole},
                             {QStringLiteral("codexHome"), codexHome},
                             {QStringLiteral("live"), live},
                             {QStringLiteral("pages"), pageList},
                             {QStringLiteral("rollouts"), rolloutList}};
    // An incomplete fingerprint is left out altogether, and load then sets hasFingerprint to
    // false.
    if (hasFingerprint && fingerprint.complete()) {
        QJsonObject fp = fingerprint.toJson();
        fp.insert(QStringLiteral("home"), home);
        fp.insert(QStringLiteral("wallMs"), QString::number(madeAt.wallMs));
        fp.insert(QStringLiteral("bootMs"), QString::number(madeAt.bootMs));
        fp.insert(QStringLiteral("bootId"), madeAt.bootId);
        headerObject.insert(QStringLiteral("fingerprint"), fp);
    }
    const QByteArray header = QJsonDocument(headerObject).toJson(QJsonDocument::Compact);
    QByteArray bytes;
    // 64 for the digest in hex and 4 for the line breaks between the five parts.
    bytes.reserve(64 + header.size() + keys.size() + head.size() + threads.size() + 4);
    bytes.append(memoDigest(header, keys, head, threads)).append('\n').append(header).append('\n');
    bytes.append(keys).append('\n').append(head).append('\n').append(threads);
    // load would refuse a file this large. The previous one is removed as well, so that an older
    // answer does not stay behind in its place.
    if (bytes.size() > kMaxCacheBytes) {
        remove();
        return;
    }
    CacheFolder::shared().write(fileName(), bytes, false);
}

void TasksMemo::remove() const {
    CacheFolder::shared().remove(fileName());
}

// The cheaper comparison, by size and mtime alone. A rollout recorded with size -1 must still be
// absent, and something that is not a regular file counts as absent.
bool TasksMemo::rolloutsUnchanged() const {
    for (const Rollout& r : rollouts) {
        struct stat st {};
        const bool there = ::stat(QFile::encodeName(r.path).constData(), &st) == 0 && S_ISREG(st.st_mode);
        if (!there) {
            if (r.size != -1)
                return false;
            continue;
        }
        // Seconds and nanoseconds are joined into one count, as in the stored value: 12 s and 5 ns
        // give 12000000005.
        if (r.size != qint64(st.st_size) ||
            r.mtimeNs != qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec)
            return false;
    }
    return true;
}

// Stricter than rolloutsUnchanged: device and inode must match too, which catches a file replaced
// by another of the same size and mtime. For a rollout recorded as absent, only Missing will do,
// not merely something other than a file.
bool TasksMemo::rolloutsUnchangedExactly() const {
    for (const Rollout& r : rollouts) {
        const FileStamp now = FileStamp::of(r.path);
        if (r.size == -1) {
            if (now.kind != FileStamp::Kind::Missing)
                return false;
            continue;
        }
        if (now.kind != FileStamp::Kind::File || now.size != r.size || now.mtimeNs != r.mtimeNs ||
            now.device != r.device || now.inode != r.inode)
            return false;
    }
    return true;
}

// Whether each task in threads has an id that also ends the name of a recorded rollout. An id of
// another form, or threads that cannot be split, gives false; an empty list of tasks gives true.
bool TasksMemo::idsNameRollouts() const {
    // A UUID has 36 characters and ".jsonl" has 6, hence the 42 below: in a path of 100 characters
    // the id is at positions 58 to 93, counted from 0.
    QSet<QString> named;
    for (const Rollout& r : rollouts) {
        // rollout-<time>-<uuid>.jsonl
        if (r.path.endsWith(QLatin1String(".jsonl")) && r.path.size() > 42)
            named.insert(r.path.mid(r.path.size() - 42, 36));
    }
    // Each task's id is the first "id" key in its bytes: no other part of a task holds one, and a quote inside
    // a string is escaped, so none can be made up by a name.
    QList<QByteArrayView> tasks;
    if (!splitObjectArray(threads, &tasks))
        return false;
    for (const QByteArrayView task : tasks) {
        // The pattern is 6 characters long, so the id starts at at + 6 and its closing quote must
        // be 36 further on. Found at 1, the id fills 7 to 42 and the quote is at 43, which needs
        // at least 44 bytes; the size is tested first so that the index stays in range.
        const qsizetype at = task.indexOf("\"id\":\"");
        if (at < 0 || at + 6 + 37 > task.size() || task[at + 6 + 36] != '"')
            return false;
        const QString id = QString::fromLatin1(task.sliced(at + 6, 36));
        if (!isStrictUuid(id) || !named.contains(id))
            return false;
    }
    return true;
}

// Parses the stored keys on the first call and returns the same list afterwards. From then on save
// writes taskKeys instead of the stored text.
const QList<TasksMemo::TaskKey>& TasksMemo::keptTaskKeys() {
    if (m_keysRead)
        return taskKeys;
    m_keysRead = true;
    taskKeys.clear();
    for (const QJsonValue& v : QJsonDocument::fromJson(m_keys).array()) {
        // Values missing from a row become -1, and a missing last one makes the key not reusable,
        // so a short row does not pass for a reusable task.
        const QJsonArray k = v.toArray();
        TaskKey key;
        key.thread = k.at(0).toString().toLatin1();
        key.id = k.at(1).toString();
        key.rollout = {k.at(2).toString(), k.at(3).toString(QStringLiteral("-1")).toLongLong(),
                       k.at(4).toString(QStringLiteral("-1")).toLongLong(),
                       k.at(5).toString(QStringLiteral("-1")).toLongLong(),
                       k.at(6).toString(QStringLiteral("-1")).toLongLong()};
        key.reusable = k.at(7).toBool(false);
        taskKeys.append(key);
    }
    return taskKeys;
}
