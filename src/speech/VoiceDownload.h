#pragma once

// HTTPS transfers for the model store: model files into a file, the catalogue into memory. Every transfer runs on
// the download thread this object owns (the network and the file writes never touch the main thread); callers
// await the result on the main thread.
//
//     VoiceDownload download(tls);
//     VoiceResult<void> fetched = co_await download.fetch(source, temporary, file.bytes, progress);
//
// Rules of every transfer: HTTPS only, and each redirect is checked before it is followed (a redirect to a
// plain-HTTP address, or to another host where the host is fixed, fails with BadServerResponse; at most 10);
// each address is one HttpExchange, so an answer's head holds at most 64 KiB (past that: BadServerResponse), and
// the body is asked for and taken only unencoded (Accept-Encoding: identity; a Content-Encoding fails with
// BadServerResponse);
// only status 200 counts, any other fails with BadServerResponse as soon as the head arrives; a Content-Length
// above the bound, or more bytes than the bound, stops the transfer at once with TooLarge; a transfer that
// receives nothing for the idle time, or lasts longer than the total time, fails with Network. A file transfer
// creates its destination itself (it must not exist; 0600, created only once a 200 head arrived) and removes it
// on every failure.

#include "speech/VoiceError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QThread>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class DownloadWorker;

class VoiceDownload : public QObject {
    Q_OBJECT
public:
    // Receives the running count of body bytes received; called on the download thread.
    using Progress = std::function<void(qint64)>;

    struct Request {
        QUrl url;
        QString to;                  // the file to create; empty: the body comes back in memory
        qint64 maxBytes = 0;         // the most the body may have
        std::optional<QString> host; // every address on the way must have exactly this host
        QList<QPair<QByteArray, QByteArray>> headers;
        std::chrono::milliseconds idle{60'000};
        std::chrono::milliseconds total{1'800'000};
        Progress progress;
    };

    static constexpr int kMaxRedirects = 10;

    // tls: what the transfers trust (tests add their own certificate authority); none: the system's, set up
    // with the first https request. The transfers' thread starts with the first transfer.
    explicit VoiceDownload(std::optional<QSslConfiguration> tls = std::nullopt, QObject* parent = nullptr);
    // Stops every transfer still running (each fails with Cancelled, its file removed) and ends the thread.
    ~VoiceDownload() override;

    // One model file from source into to, at most maxBytes; on success to holds the body of a 200 answer.
    QCoro::Task<VoiceResult<void>> fetch(QUrl source, QString to, qint64 maxBytes, Progress progress);
    // Any transfer; the body when it was kept in memory.
    QCoro::Task<VoiceResult<QByteArray>> run(Request request);

private:
    // The transfers' parent, made (and the thread started) on first use.
    DownloadWorker* worker();

    std::optional<QSslConfiguration> m_tls;
    QThread m_thread;
    DownloadWorker* m_worker = nullptr; // lives on m_thread
};
