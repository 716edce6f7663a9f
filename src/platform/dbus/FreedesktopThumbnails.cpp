/*
 * Finds a file's thumbnail in the shared cache, or has the D-Bus thumbnailer make one and then
 * looks in the cache again. thumbnail() runs the steps in order: a lookup on a pool thread,
 * learnService(), Queue, a wait for the end signal and a second lookup. The slots finished() and
 * failed() feed that wait through m_ended and m_waiting, both keyed by the service's handle. The
 * coroutines check a QPointer before they touch members after a suspension, as the object may be
 * gone by then.
 */
#include "platform/dbus/FreedesktopThumbnails.h"

#include "platform/Log.h"
#include "platform/PoolJob.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cmath>

#include <QCoroDBus>
#include <QCoroFuture>

namespace {

const QString kService = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
const QString kPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");

QDBusMessage call(const QString& member) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, member);
}

// An expired deadline has 0 left; it is raised to 1 ms so that calls and timers still get a
// positive time.
int remainingMs(const QDeadlineTimer& deadline) {
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

// Made in plain functions: GCC 12 rejects braced lists of strings inside a coroutine body.
QStringList largestFirst() {
    return {QStringLiteral("x-large"), QStringLiteral("large")};
}

// The lambda holds copies of its arguments and cached() touches no member, so the job does not
// depend on the object while it runs on the pool thread.
PoolJob<QImage> lookUp(const QString& root, const QString& path, const QStringList& sizes) {
    return PoolJob<QImage>(*QThreadPool::globalInstance(),
                           [root, path, sizes] { return FreedesktopThumbnails::cached(root, path, sizes); });
}

} // namespace

FreedesktopThumbnails::FreedesktopThumbnails(QDBusConnection bus, QObject* parent)
    : FreedesktopThumbnails(std::move(bus), Options(), parent) {
}

FreedesktopThumbnails::FreedesktopThumbnails(QDBusConnection bus, Options options, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_options(std::move(options)) {
    if (m_options.cacheRoot.isEmpty())
        m_options.cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                              QStringLiteral("/thumbnails");
    // Without a bus, thumbnail() still serves what the cache holds and stops after the first
    // lookup.
    if (!m_bus.isConnected())
        return;
    // The service sends these to the client that queued the request; any sender is taken, as a false end only
    // makes the cache be looked at early.
    m_bus.connect(QString(), kPath, kService, QStringLiteral("Finished"), this, SLOT(finished(quint32)));
    m_bus.connect(QString(), kPath, kService, QStringLiteral("Error"), this,
                  SLOT(failed(quint32, QStringList, int, QString)));
}

// Fully encoded, so a space becomes %20. cached() hashes this text and compares it with
// Thumb::URI, and Queue sends it, so all three must use the same spelling.
QString FreedesktopThumbnails::uriOf(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QImage FreedesktopThumbnails::cached(const QString& cacheRoot, const QString& path,
                                     const QStringList& sizes) {
    const QFileInfo file(path);
    if (!file.isFile())
        return {};
    const QString uri = uriOf(path);
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex()) +
        QStringLiteral(".png");
    const qint64 mtime = file.lastModified().toSecsSinceEpoch();
    // Whole seconds by the rules; tumbler writes microseconds too ("1797313092.028505").
    const auto sameTime = [mtime](const QString& stored) {
        // The example above floors to 1797313092 and matches a file modified within that second. A
        // missing key gives an empty text, which fails to parse; "inf" and "nan" do parse but have
        // no integer value, hence isfinite().
        bool ok = false;
        const double seconds = stored.toDouble(&ok);
        return ok && std::isfinite(seconds) && qint64(std::floor(seconds)) == mtime;
    };
    for (const QString& size : sizes) {
        const QString candidate = cacheRoot + u'/' + size + u'/' + name;
        const QFileInfo info(candidate);
        if (!info.isFile() || info.size() > kFileLimit)
            continue;
        QImageReader reader(candidate, "png");
        // The size is asked for before decoding, so an image with too many pixels is turned down
        // before memory is spent on them.
        const QSize pixels = reader.size();
        if (!pixels.isValid() || pixels.isEmpty() || pixels.width() > kSideLimit ||
            pixels.height() > kSideLimit)
            continue;
        // The keys are read from the decoded image: QImageReader::text() splits keys at their colons.
        const QImage image = reader.read();
        // The right file name is not enough: the URI must be this file's, and the time shows that
        // the file has not changed since the thumbnail was made. A mismatch moves on to the next
        // size.
        if (!image.isNull() && image.text(QStringLiteral("Thumb::URI")) == uri &&
            sameTime(image.text(QStringLiteral("Thumb::MTime"))))
            return image;
    }
    return {};
}

void FreedesktopThumbnails::finished(quint32 handle) {
    // An end may come before the request's own reply is handled; a bounded set keeps a chatty peer from
    // growing it.
    if (m_ended.size() >= 64)
        m_ended.clear();
    // Inserted after the clear, so the handle being reported is kept. take() then removes the
    // promise, so a repeated signal for the handle finds nothing to finish twice.
    m_ended.insert(handle);
    if (const std::shared_ptr<QPromise<void>> waiting = m_waiting.take(handle))
        waiting->finish();
}

void FreedesktopThumbnails::failed(quint32 handle, const QStringList&, int code, const QString& message) {
    if (m_errorLogs > 0) {
        --m_errorLogs;
        const QString shown =
            message.size() > kLoggedChars ? message.left(kLoggedChars) + QStringLiteral("…") : message;
        qCInfo(lcApp) << "The thumbnailer could not make a thumbnail:" << code << shown;
    }
    // An error ends the wait just as a finish does; whether there is a thumbnail is decided by the
    // cache lookup, not by which signal came.
    finished(handle);
}

// Asks for the supported types and sizes and stores them only when both replies are good; after a
// failure m_learned stays false and the next request asks again. Two requests may run this at the
// same time, so the members are cleared before they are filled.
QCoro::Task<bool> FreedesktopThumbnails::learnService(std::chrono::milliseconds limit) {
    if (m_learned)
        co_return true;
    QPointer<FreedesktopThumbnails> self(this);
    const QDeadlineTimer deadline(limit);
    // The first call may start the service: it gets what is left of the request's time.
    QDBusPendingCall asked = m_bus.asyncCall(call(QStringLiteral("GetSupported")), remainingMs(deadline));
    const QDBusMessage supported = co_await asked;
    if (!self || supported.type() != QDBusMessage::ReplyMessage || supported.arguments().size() != 2)
        co_return false;
    const QStringList schemes = supported.arguments().at(0).toStringList();
    const QStringList types = supported.arguments().at(1).toStringList();
    if (deadline.hasExpired())
        co_return false;
    asked = m_bus.asyncCall(call(QStringLiteral("GetFlavors")), remainingMs(deadline));
    const QDBusMessage flavors = co_await asked;
    if (!self || flavors.type() != QDBusMessage::ReplyMessage || flavors.arguments().size() != 1)
        co_return false;
    const QStringList offered = flavors.arguments().at(0).toStringList();
    m_supported.clear();
    // The lists are parallel: entry i pairs a scheme with a type. Schemes [file, http] with types
    // [image/png, image/gif] add only image/png. min() covers lists of unequal length.
    for (qsizetype i = 0; i < std::min(schemes.size(), types.size()); ++i) {
        if (schemes.at(i) == QLatin1String("file"))
            m_supported.insert(types.at(i));
    }
    m_flavor.clear();
    // The first match wins: an offer of normal and large gives large. An offer of normal alone
    // leaves m_flavor empty, and thumbnail() then gives up before queueing, on later requests too.
    for (const QString& size : largestFirst()) {
        if (offered.contains(size)) {
            m_flavor = size;
            break;
        }
    }
    m_learned = true;
    co_return true;
}

QCoro::Task<QImage> FreedesktopThumbnails::thumbnail(QString path, QStringList mimeTypes) {
    QPointer<FreedesktopThumbnails> self(this);
    // One deadline spans all the steps, and each bus call gets only what is left: with a limit of
    // 10000 ms and 3000 ms spent, Queue gets 7000. The cache lookups are not cut short by it.
    const QDeadlineTimer deadline(m_options.limit);
    const QString root = m_options.cacheRoot;
    QImage found = co_await lookUp(root, path, largestFirst());
    if (!self || !found.isNull() || !m_bus.isConnected())
        co_return found;
    const bool learned = co_await learnService(std::chrono::milliseconds(remainingMs(deadline)));
    if (!self || !learned || m_flavor.isEmpty())
        co_return QImage();
    QString type;
    // The first type in the caller's list that the service supports is sent, so the caller's order
    // is the order of preference.
    for (const QString& candidate : std::as_const(mimeTypes)) {
        if (m_supported.contains(candidate)) {
            type = candidate;
            break;
        }
    }
    if (type.isEmpty() || deadline.hasExpired())
        co_return QImage();
    QDBusMessage queue = call(QStringLiteral("Queue"));
    queue << QStringList(uriOf(path)) << QStringList(type) << m_flavor << QStringLiteral("foreground") << 0u;
    m_errorLogs = std::min(m_errorLogs + 1, kErrorLogs);
    QDBusPendingCall pending = m_bus.asyncCall(queue, remainingMs(deadline));
    const QDBusMessage queued = co_await pending;
    if (!self)
        co_return QImage();
    if (queued.type() != QDBusMessage::ReplyMessage || queued.arguments().size() != 1) {
        qCInfo(lcApp) << "The thumbnailer did not take the request:" << queued.errorName();
        co_return QImage();
    }
    const quint32 handle = queued.arguments().at(0).toUInt();
    // There is no suspension between this test and the insert into m_waiting, so an end signal
    // cannot slip in between them unnoticed.
    if (!m_ended.contains(handle) && !deadline.hasExpired()) {
        // Finished by the service's end signal, or by the time limit.
        const auto waiting = std::make_shared<QPromise<void>>();
        waiting->start();
        QFuture<void> ended = waiting->future();
        m_waiting.insert(handle, waiting);
        QTimer::singleShot(remainingMs(deadline), this, [waiting] {
            // The timer still fires when the signal has ended the wait, and must then leave the
            // promise alone.
            if (!waiting->future().isFinished())
                waiting->finish();
        });
        co_await ended;
        if (!self)
            co_return QImage();
        // After a timeout the promise is still in the map; after a signal finished() has already
        // taken it out.
        m_waiting.remove(handle);
    }
    // A handle missing from m_ended means that time ran out. remove() tests for the entry and
    // clears it in one step.
    if (!m_ended.remove(handle)) {
        QDBusMessage dequeue = call(QStringLiteral("Dequeue"));
        dequeue << handle;
        // A service that has quit in the meantime is not started again just to be told to drop a
        // request.
        dequeue.setAutoStartService(false);
        m_bus.send(dequeue);
        co_return QImage();
    }
    // Only the requested size is looked up, with the same URI and time checks, so a request that
    // ended in an error usually gives a null image here.
    found = co_await lookUp(root, path, QStringList(m_flavor));
    co_return found;
}
