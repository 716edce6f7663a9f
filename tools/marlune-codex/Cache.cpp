#include "Cache.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kMaxCacheBytes = 8 * 1024 * 1024;
constexpr int kMaxEntries = 5000;
const char* const kFormat = "marlune-codex-cache-1";
} // namespace

QString BridgeCache::filePath()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/Marlune/codex-bridge.json");
}

void BridgeCache::load(const QString& codexHome)
{
    m_codexHome = codexHome;
    const QByteArray path = QFile::encodeName(filePath());
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st{};
    // Only our own private regular file is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0
        || st.st_size > kMaxCacheBytes) {
        ::close(fd);
        return;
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
        return;
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat)
        || root.value(QStringLiteral("codexHome")).toString() != codexHome)
        return;
    m_turns = root.value(QStringLiteral("turns")).toObject();
    m_rollouts = root.value(QStringLiteral("rollouts")).toObject();
}

void BridgeCache::save()
{
    if (!m_dirty)
        return;
    const QString path = filePath();
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    // Bounded: a cache that grew past its cap starts over.
    if (m_turns.size() > kMaxEntries)
        m_turns = {};
    if (m_rollouts.size() > kMaxEntries)
        m_rollouts = {};
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormat)},
                           {QStringLiteral("codexHome"), m_codexHome},
                           {QStringLiteral("turns"), m_turns},
                           {QStringLiteral("rollouts"), m_rollouts}};
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".%1.tmp").arg(::getpid()));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    // No fsync: a cache torn by a crash fails to parse and is rebuilt, and the 3 s poll should not wait on the disk.
    const bool ok = done == bytes.size();
    ::close(fd);
    if (!ok || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        ::unlink(temp.constData());
}

bool BridgeCache::lastTurn(const QString& threadId, const QString& key, QJsonObject* turn) const
{
    const QJsonObject entry = m_turns.value(threadId).toObject();
    if (entry.value(QStringLiteral("key")).toString() != key || !entry.value(QStringLiteral("turn")).isObject())
        return false;
    *turn = entry.value(QStringLiteral("turn")).toObject();
    return true;
}

void BridgeCache::setLastTurn(const QString& threadId, const QString& key, const QJsonObject& turn)
{
    m_turns.insert(threadId, QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("turn"), turn}});
    m_dirty = true;
}

bool BridgeCache::rollout(const QString& path, qint64 size, qint64 mtimeNs, QJsonObject* entry) const
{
    const QJsonObject e = m_rollouts.value(path).toObject();
    if (e.value(QStringLiteral("size")).toDouble(-1) != double(size)
        || e.value(QStringLiteral("mtime")).toString() != QString::number(mtimeNs))
        return false;
    *entry = e.value(QStringLiteral("entry")).toObject();
    return true;
}

void BridgeCache::setRollout(const QString& path, qint64 size, qint64 mtimeNs, const QJsonObject& entry)
{
    m_rollouts.insert(path, QJsonObject{{QStringLiteral("size"), double(size)},
                                        {QStringLiteral("mtime"), QString::number(mtimeNs)},
                                        {QStringLiteral("entry"), entry}});
    m_dirty = true;
}
