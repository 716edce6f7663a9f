#include "Cache.h"

#include "platform/CodexPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kMaxCacheBytes = 8 * 1024 * 1024;
constexpr int kMaxEntries = 5000;
const char* const kFormat = "marlune-codex-cache-1";
// 2: confirmed states no longer carry a syncState; an answer kept by an older bridge is not given again.
const char* const kMemoFormat = "marlune-codex-tasks-2";

// Header line, then the head, then the threads; the digest covers all three so a torn or edited file is not
// used.
QByteArray memoDigest(const QByteArray& header, const QByteArray& head, const QByteArray& threads) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(header);
    hash.addData("\n");
    hash.addData(head);
    hash.addData("\n");
    hash.addData(threads);
    return hash.result().toHex();
}
} // namespace

QString BridgeCache::filePath() {
    return marluneCacheFolder() + QStringLiteral("/codex-bridge.json");
}

bool BridgeCache::readPrivate(const QString& filePath, QByteArray* out) {
    const QByteArray path = QFile::encodeName(filePath);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only our own private regular file is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
        st.st_size > kMaxCacheBytes) {
        ::close(fd);
        return false;
    }
    QByteArray bytes(qsizetype(st.st_size), '\0');
    qint64 done = 0;
    while (done < st.st_size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(st.st_size - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    if (done != st.st_size)
        return false;
    *out = std::move(bytes);
    return true;
}

bool BridgeCache::writePrivate(const QString& filePath, const QByteArray& bytes) {
    const QString dir = QFileInfo(filePath).absolutePath();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const QByteArray temp = QFile::encodeName(filePath + QStringLiteral(".%1.tmp").arg(::getpid()));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    // No fsync: a cache torn by a crash fails to parse and is rebuilt, and the 3 s poll should not wait on
    // the disk.
    const bool ok = done == bytes.size();
    ::close(fd);
    if (!ok || ::rename(temp.constData(), QFile::encodeName(filePath).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

void BridgeCache::load(const QString& codexHome) {
    m_codexHome = codexHome;
    QByteArray bytes;
    if (!readPrivate(filePath(), &bytes))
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
    if (m_rollouts.size() > kMaxEntries)
        m_rollouts = {};
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormat)},
                           {QStringLiteral("codexHome"), m_codexHome},
                           {QStringLiteral("turns"), m_turns},
                           {QStringLiteral("rollouts"), m_rollouts}};
    writePrivate(filePath(), QJsonDocument(root).toJson(QJsonDocument::Compact));
}

bool BridgeCache::lastTurn(const QString& threadId, const QString& key, QJsonObject* turn) const {
    const QJsonObject entry = m_turns.value(threadId).toObject();
    if (entry.value(QStringLiteral("key")).toString() != key ||
        !entry.value(QStringLiteral("turn")).isObject())
        return false;
    *turn = entry.value(QStringLiteral("turn")).toObject();
    return true;
}

void BridgeCache::setLastTurn(const QString& threadId, const QString& key, const QJsonObject& turn) {
    m_turns.insert(threadId, QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("turn"), turn}});
    m_dirty = true;
}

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

QString TasksMemo::filePath() {
    return QFileInfo(BridgeCache::filePath()).absolutePath() + QStringLiteral("/codex-bridge-tasks");
}

bool TasksMemo::load(const QString& codexHome, bool live) {
    QByteArray bytes;
    if (!BridgeCache::readPrivate(filePath(), &bytes))
        return false;
    // <digest>\n<header>\n<head>\n<threads>: compact JSON never holds a raw line break.
    const QList<QByteArray> parts = bytes.split('\n');
    if (parts.size() != 4 || memoDigest(parts.at(1), parts.at(2), parts.at(3)) != parts.at(0))
        return false;
    const QJsonObject header = QJsonDocument::fromJson(parts.at(1)).object();
    if (header.value(QStringLiteral("format")).toString() != QLatin1String(kMemoFormat) ||
        header.value(QStringLiteral("codexHome")).toString() != codexHome ||
        header.value(QStringLiteral("live")).toBool(!live) != live)
        return false;
    pages.clear();
    rollouts.clear();
    for (const QJsonValue& v : header.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject p = v.toObject();
        pages.append({p.value(QStringLiteral("digest")).toString().toLatin1(),
                      p.value(QStringLiteral("nextCursor")).toString()});
    }
    for (const QJsonValue& v : header.value(QStringLiteral("rollouts")).toArray()) {
        const QJsonArray r = v.toArray();
        rollouts.append({r.at(0).toString(), qint64(r.at(1).toDouble(-1)), r.at(2).toString().toLongLong()});
    }
    head = parts.at(2);
    threads = parts.at(3);
    if (pages.isEmpty() || !head.startsWith('{') || !head.endsWith('}') || !threads.startsWith('[')) {
        pages.clear();
        return false;
    }
    return true;
}

void TasksMemo::save(const QString& codexHome, bool live) const {
    QJsonArray pageList;
    for (const Page& p : pages)
        pageList.append(QJsonObject{{QStringLiteral("digest"), QString::fromLatin1(p.digest)},
                                    {QStringLiteral("nextCursor"), p.nextCursor}});
    QJsonArray rolloutList;
    for (const Rollout& r : rollouts)
        rolloutList.append(QJsonArray{r.path, double(r.size), QString::number(r.mtimeNs)});
    const QByteArray header =
        QJsonDocument(QJsonObject{{QStringLiteral("format"), QLatin1String(kMemoFormat)},
                                  {QStringLiteral("codexHome"), codexHome},
                                  {QStringLiteral("live"), live},
                                  {QStringLiteral("pages"), pageList},
                                  {QStringLiteral("rollouts"), rolloutList}})
            .toJson(QJsonDocument::Compact);
    const QByteArray bytes = memoDigest(header, head, threads) + '\n' + header + '\n' + head + '\n' + threads;
    if (bytes.size() > kMaxCacheBytes) {
        remove();
        return;
    }
    BridgeCache::writePrivate(filePath(), bytes);
}

void TasksMemo::remove() {
    ::unlink(QFile::encodeName(filePath()).constData());
}

bool TasksMemo::rolloutsUnchanged() const {
    for (const Rollout& r : rollouts) {
        struct stat st {};
        const bool there = ::stat(QFile::encodeName(r.path).constData(), &st) == 0 && S_ISREG(st.st_mode);
        if (!there) {
            if (r.size != -1)
                return false;
            continue;
        }
        if (r.size != qint64(st.st_size) ||
            r.mtimeNs != qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec)
            return false;
    }
    return true;
}
