#pragma once

#include "content/ReplyResource.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <QCoroTask>

#include <chrono>

class PreviewDownloadWorker;

// The download of one web preview into a folder of its own, on a thread of its own (the network and the file
// writes never touch the main thread); the caller awaits the result on the main thread.
//
// Each address is one HttpExchange: the answer's head and body are bounded, the body is asked for unencoded and
// written to the file as it arrives. A Content-Length above the limit fails before the body, and so does the
// limit-th byte plus one. A redirect is followed only to what ReplyResource accepts as a web link (never a file
// or another scheme), at most 10 times; a refused one fails like a status outside 200–299. No cookies, cache or
// credentials are kept. The file's name comes from the link's last path component, made safe (one component,
// no control characters, at most 200 UTF-8 bytes, "preview" when nothing is left), with an extension from the
// answer's type when it has none; its kind from that type.
class PreviewDownload : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        std::chrono::milliseconds idle{25'000};  // the longest wait for the next bytes
        std::chrono::milliseconds total{90'000}; // the whole download, redirects included
    };

    struct Downloaded {
        QString path;             // the file, in the folder
        ReplyResource::Kind kind; // by the answer's type
    };

    static constexpr int kMaxRedirects = 10;
    static constexpr int kMaxNameBytes = 200;

    PreviewDownload(qint64 limit, Timeouts timeouts, QObject* parent = nullptr);
    // Stops the transfer still running (its file is removed) and ends the thread.
    ~PreviewDownload() override;

    // Downloads the link into folder (made by makeFolder()). Failures carry the text the preview shows. One
    // fetch per object.
    QCoro::Task<PreviewResult<Downloaded>> fetch(QUrl url, ReplyResource::Kind kind, QString folder);

    // The byte cap of a download of the kind: 4 MiB for code, web and text, 64 MiB for images, 256 MiB else.
    static qint64 limitFor(ReplyResource::Kind kind);
    // The kind an answer's Content-Type gives a resource of the kind; the type's preferred file extension
    // (empty when none) goes to suffix.
    static ReplyResource::Kind kindFor(const QByteArray& contentType, ReplyResource::Kind kind,
                                       QString* suffix);
    // The file name a link is saved under, without the type's extension.
    static QString fileName(const QUrl& url);
    // name with the type's extension when it has none (and the extension is alphanumeric).
    static QString withSuffix(const QString& name, const QString& suffix);
    // A new folder "Marlune-preview-<UUID>" in the temporary folder, 0700; empty when it cannot be made.
    // Blocking: off the main thread.
    static QString makeFolder();
    // Removes such a folder and what it holds, ignoring failures. Blocking: off the main thread.
    static void removeFolder(const QString& folder);

private:
    qint64 m_limit;
    Timeouts m_timeouts;
    QThread m_thread;
    PreviewDownloadWorker* m_worker = nullptr; // lives on m_thread
};
