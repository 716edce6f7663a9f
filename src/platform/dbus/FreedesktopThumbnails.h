#pragma once

#include "platform/FileThumbnails.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QSet>

#include <chrono>
#include <memory>
#include <optional>

// Thumbnails by the freedesktop rules: a current thumbnail is a PNG under <cache>/x-large or <cache>/large
// named by the MD5 of the file's URI, whose Thumb::URI and Thumb::MTime match the file. When there is none,
// org.freedesktop.thumbnails.Thumbnailer1 (tumbler and others, started by D-Bus activation) is asked to make
// one in the largest of those two sizes it offers, for a type it says it supports; the whole request, the
// service's start included, has a time limit, after which the request is taken back. Files are read and
// decoded on a pool thread, within a byte and a pixel bound.
class FreedesktopThumbnails final : public QObject, public FileThumbnails {
    Q_OBJECT
public:
    struct Options {
        QString cacheRoot; // empty: $XDG_CACHE_HOME/thumbnails
        std::chrono::milliseconds limit{10000};
    };
    // Thumbnails larger than this are not read (the largest size kept is 512 pixels, some desktops 1024).
    static constexpr qint64 kFileLimit = 8 * 1024 * 1024;
    static constexpr int kSideLimit = 1024;
    // Any peer on the bus can send the service's error signal: of its text at most this many characters are
    // logged, and no more errors than requests were made (at most kErrorLogs waiting).
    static constexpr int kLoggedChars = 200;
    static constexpr int kErrorLogs = 8;

    explicit FreedesktopThumbnails(QDBusConnection bus, QObject* parent = nullptr);
    FreedesktopThumbnails(QDBusConnection bus, Options options, QObject* parent = nullptr);

    QCoro::Task<QImage> thumbnail(QString path, QStringList mimeTypes) override;

    // The file's URI as thumbnailers name it.
    static QString uriOf(const QString& path);
    // A current cached thumbnail of the file, the larger size first; null when there is none. Blocking.
    static QImage cached(const QString& cacheRoot, const QString& path, const QStringList& sizes);

private slots:
    void finished(quint32 handle);
    void failed(quint32 handle, const QStringList& uris, int code, const QString& message);

private:
    QCoro::Task<bool> learnService(std::chrono::milliseconds limit);

    QDBusConnection m_bus;
    Options m_options;
    QSet<QString> m_supported; // MIME types the thumbnailer takes for file URIs
    QString m_flavor;          // the size it is asked for; empty: none it offers
    bool m_learned = false;
    QSet<quint32> m_ended;
    int m_errorLogs = 0; // errors that may still be logged
    QHash<quint32, std::shared_ptr<QPromise<void>>> m_waiting;
};
