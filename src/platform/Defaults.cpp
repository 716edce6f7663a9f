#include "platform/Defaults.h"

#include "platform/AtomicFile.h"
#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/SettingKeys.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kSaveDelayMs = 200;
// A key's quotes, colon, separator and line.
constexpr qint64 kEntryOverhead = 16;
} // namespace

Defaults::Defaults(QString filePath, QObject* parent)
    : QObject(parent), m_path(std::move(filePath)), m_writePath(m_path) {
    m_writer.setMaxThreadCount(1);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        if (!m_dirty)
            return;
        m_dirty = false;
        QByteArray bytes = serialize();
        QString path = m_writePath;
        const quint64 serial = ++m_writeSerial;
        const quint64 changes = m_changes;
        (void)QtConcurrent::run(&m_writer, [this, path, bytes, serial, changes] {
            QString error;
            const bool ok = writeFileAtomically(path, bytes, &error);
            // Each write holds every value, so only the latest write's outcome counts.
            m_backgroundFailed.storeRelaxed(ok ? 0 : 1);
            if (!ok)
                qCWarning(lcApp).noquote() << "defaults not saved:" << error;
            m_writes.ref();
            QMetaObject::invokeMethod(
                this, [this, serial, changes, ok, error] { noteWrite(serial, changes, ok, error); },
                Qt::QueuedConnection);
        });
    });
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { flush(); });
    load();
}

Defaults::~Defaults() {
    blockSignals(true); // nobody is told of a last write while this goes
    flush();
    m_writer.waitForDone();
}

QString Defaults::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Marlune/defaults.json");
}

Defaults& Defaults::standard() {
    static Defaults* instance = [] {
        const DataFolderResult folder = ensurePrivateFolder(QFileInfo(standardPath()).absolutePath());
        if (!folder.ok())
            qCWarning(lcApp).noquote() << "defaults:" << folder.error;
        return new Defaults(standardPath(), QCoreApplication::instance());
    }();
    return *instance;
}

void Defaults::load() {
    // lstat, not exists(): a dangling symlink or a special file in the file's place is moved aside below.
    struct stat st {};
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0)
        return;
    QByteArray bytes;
    QString error;
    QJsonDocument doc;
    SetAside::Reason reason = SetAside::Reason::Unreadable;
    if (readFileBounded(m_path, kMaxReadBytes, &bytes, &error)) {
        QJsonParseError parseError{};
        doc = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            error = QStringLiteral("%1 is not valid JSON: %2").arg(m_path, parseError.errorString());
            reason = SetAside::Reason::NotJson;
        } else if (!doc.isObject() || !doc.object().value(QStringLiteral("values")).isObject()) {
            error = QStringLiteral("%1 is not a defaults file").arg(m_path);
            reason = SetAside::Reason::NotDefaults;
        }
    }
    if (!error.isEmpty()) {
        // Keep the damaged file aside untouched so nothing in it is lost; start with defaults.
        setFileAside(reason, error);
        return;
    }
    // A symlink to a regular file of the user's is written through, so it stays a link (read above through
    // it, so its target is whole). Anyone else's target is never written: the name is replaced instead.
    if (S_ISLNK(st.st_mode) && st.st_uid == ::geteuid()) {
        char* resolved = ::realpath(QFile::encodeName(m_path).constData(), nullptr);
        struct stat target {};
        if (resolved && ::stat(resolved, &target) == 0 && S_ISREG(target.st_mode) &&
            target.st_uid == ::geteuid())
            m_writePath = QFile::decodeName(resolved);
        std::free(resolved);
    }
    const QJsonObject root = doc.object();
    const QJsonObject values = root.value(QStringLiteral("values")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it)
        m_entries.insert(it.key(), it.value());
    const QJsonObject data = root.value(QStringLiteral("data")).toObject();
    for (auto it = data.begin(); it != data.end(); ++it) {
        auto decoded = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (it.value().isString() && decoded)
            m_entries.insert(it.key(), *decoded);
        else
            qCWarning(lcApp).noquote() << "defaults: skipped undecodable data value" << it.key();
    }
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const qint64 size = writtenSize(it.key(), it.value());
        m_sizes.insert(it.key(), size);
        m_totalBytes += size;
    }
    // A file past what is written back (a value over its bound, or all of them over theirs) could never be
    // written again: every later change would be refused. It is set aside whole, and what fits goes on.
    const bool tooLarge =
        m_totalBytes > kMaxWriteBytes ||
        std::any_of(m_sizes.cbegin(), m_sizes.cend(), [](qint64 size) { return size > kMaxValueBytes; });
    if (tooLarge) {
        keepWhatFits();
        setFileAside(SetAside::Reason::TooLarge,
                     QStringLiteral("%1 holds more than is written back").arg(m_path));
        // The values kept make the file anew, so the next start reads them.
        scheduleSave();
    }
}

void Defaults::keepWhatFits() {
    const auto drop = [this](const QString& key) {
        m_entries.remove(key);
        m_totalBytes -= m_sizes.take(key);
    };
    for (const QString& key : m_sizes.keys()) {
        if (m_sizes.value(key) > kMaxValueBytes)
            drop(key);
    }
    if (m_totalBytes <= kMaxWriteBytes)
        return;
    // Still too many: only the app's own settings stay, the largest going first should even those not fit.
    const QStringList known = SettingKeys::all();
    for (const QString& key : m_sizes.keys()) {
        if (!known.contains(key))
            drop(key);
    }
    QStringList bySize = m_sizes.keys();
    std::sort(bySize.begin(), bySize.end(),
              [this](const QString& a, const QString& b) { return m_sizes.value(a) > m_sizes.value(b); });
    for (const QString& key : bySize) {
        if (m_totalBytes <= kMaxWriteBytes)
            break;
        drop(key);
    }
}

void Defaults::setFileAside(SetAside::Reason reason, const QString& error) {
    const QString aside =
        m_path + QStringLiteral(".damaged-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    // rename(2) itself: QFile::rename falls back to copying, which would open a FIFO and wait.
    const bool moved =
        ::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) == 0;
    m_lastError = moved ? QStringLiteral("%1; kept aside as %2").arg(error, aside)
                        : QStringLiteral("%1; could not move it aside").arg(error);
    qCWarning(lcApp).noquote() << "defaults:" << m_lastError;
    m_setAside = SetAside{reason, m_path, moved ? aside : QString()};
    // A new file in its place, never what a link set aside leads to; never over what we could not move.
    m_writePath = moved ? m_path : m_path + QStringLiteral(".new");
}

qint64 Defaults::writtenSize(const QString& key, const Entry& entry) {
    qint64 value = 0;
    if (const QByteArray* data = std::get_if<QByteArray>(&entry)) {
        value = (qint64(data->size()) + 2) / 3 * 4;
    } else {
        const QJsonValue& json = std::get<QJsonValue>(entry);
        // A string is never shorter written than its UTF-16 length: an overlong one is refused unread.
        if (json.isString() && json.toString().size() > kMaxValueBytes)
            value = json.toString().size();
        else if (json.isArray() || json.isObject() || json.isString())
            value = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact).size() - 2;
        else
            value = 24; // a number, a bool or null
    }
    return qint64(key.size()) * 3 + value + kEntryOverhead;
}

bool Defaults::contains(const QString& key) const {
    return m_entries.contains(key);
}

QStringList Defaults::keys() const {
    QStringList list = m_entries.keys();
    list.sort();
    return list;
}

QJsonValue Defaults::value(const QString& key) const {
    auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd() || !std::holds_alternative<QJsonValue>(*it))
        return QJsonValue(QJsonValue::Undefined);
    return std::get<QJsonValue>(*it);
}

std::optional<bool> Defaults::boolValue(const QString& key) const {
    const QJsonValue v = value(key);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

std::optional<double> Defaults::numberValue(const QString& key) const {
    const QJsonValue v = value(key);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::optional<QString> Defaults::stringValue(const QString& key) const {
    const QJsonValue v = value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<QStringList> Defaults::stringListValue(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list << item.toString();
    }
    return list;
}

std::optional<QByteArray> Defaults::dataValue(const QString& key) const {
    auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd() || !std::holds_alternative<QByteArray>(*it))
        return std::nullopt;
    return std::get<QByteArray>(*it);
}

bool Defaults::setEntry(const QString& key, Entry entry, Worth worth) {
    auto it = m_entries.find(key);
    if (it != m_entries.end() && *it == entry)
        return true;
    const qint64 size = writtenSize(key, entry);
    const qint64 old = m_sizes.value(key, 0);
    if (size > kMaxValueBytes || (size > old && m_totalBytes - old + size > kMaxWriteBytes)) {
        qCWarning(lcApp).noquote() << "defaults: refused a value of" << size << "bytes for" << key;
        return false;
    }
    m_entries.insert(key, std::move(entry));
    m_sizes.insert(key, size);
    m_totalBytes += size - old;
    noteChange(worth);
    scheduleSave();
    emit changed(key);
    return true;
}

bool Defaults::setValue(const QString& key, const QJsonValue& value, Worth worth) {
    if (value.isUndefined()) {
        remove(key, worth);
        return true;
    }
    return setEntry(key, value, worth);
}

bool Defaults::setData(const QString& key, const QByteArray& data, Worth worth) {
    return setEntry(key, data, worth);
}

void Defaults::remove(const QString& key, Worth worth) {
    if (m_entries.remove(key) == 0)
        return;
    m_totalBytes -= m_sizes.take(key);
    noteChange(worth);
    scheduleSave();
    emit changed(key);
}

void Defaults::noteChange(Worth worth) {
    if (worth == Worth::Change)
        ++m_changes;
}

void Defaults::scheduleSave() {
    m_dirty = true;
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

QByteArray Defaults::serialize() const {
    QJsonObject values;
    QJsonObject data;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (std::holds_alternative<QJsonValue>(*it))
            values.insert(it.key(), std::get<QJsonValue>(*it));
        else
            data.insert(it.key(), QString::fromLatin1(std::get<QByteArray>(*it).toBase64()));
    }
    QJsonObject root{{QStringLiteral("values"), values}};
    if (!data.isEmpty())
        root.insert(QStringLiteral("data"), data);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QCoro::Task<bool> Defaults::saveNow() {
    m_saveTimer.stop();
    m_dirty = false;
    const QByteArray bytes = serialize();
    const QString path = m_writePath;
    const quint64 serial = ++m_writeSerial;
    const quint64 changes = m_changes;
    QPointer<Defaults> self(this);
    // The writer runs one write at a time, so this one lands after any write already started. The job is
    // a named local: GCC 12 destroys a lambda's captures twice when the lambda is a temporary of co_await.
    PoolJob<QString> written(m_writer, [this, path, bytes] {
        QString failure;
        const bool ok = writeFileAtomically(path, bytes, &failure);
        m_backgroundFailed.storeRelaxed(ok ? 0 : 1);
        m_writes.ref();
        return ok ? QString() : failure.isEmpty() ? QStringLiteral("not written") : failure;
    });
    const QString error = co_await written;
    if (!self)
        co_return error.isEmpty();
    if (!error.isEmpty()) {
        m_dirty = true;
        qCWarning(lcApp).noquote() << "defaults not saved:" << error;
    }
    noteWrite(serial, changes, error.isEmpty(), error);
    co_return error.isEmpty();
}

bool Defaults::flush() {
    m_saveTimer.stop();
    m_writer.waitForDone();
    // A background write that failed left the file behind the values: write them again now.
    if (m_backgroundFailed.fetchAndStoreRelaxed(0))
        m_dirty = true;
    if (!m_dirty)
        return true;
    m_dirty = false;
    QString error;
    const quint64 serial = ++m_writeSerial;
    const quint64 changes = m_changes;
    const bool ok = writeFileAtomically(m_writePath, serialize(), &error);
    m_writes.ref();
    if (!ok) {
        m_dirty = true;
        qCWarning(lcApp).noquote() << "defaults not saved:" << error;
    }
    noteWrite(serial, changes, ok, error);
    return ok || m_savedChanges == m_changes;
}

void Defaults::noteWrite(quint64 serial, quint64 changes, bool ok, const QString& error) {
    if (serial < m_notedSerial)
        return;
    m_notedSerial = serial;
    if (ok)
        m_savedChanges = std::max(m_savedChanges, changes);
    else
        m_lastError = error;
    const bool failing = !ok && changes > m_savedChanges;
    if (failing == m_saveFailing)
        return;
    m_saveFailing = failing;
    emit saveFailingChanged();
}
