#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

// A WAVE file being recorded: linear PCM, 16-bit signed little-endian, one channel, 16,000 samples per second.
// It is made with mode 0600; samples are appended off the main thread, in the order given, by one writer shared
// by every recording; the header is completed when it is closed.
//
//     WaveFile::Made made = co_await WaveFile::create(path);
//     if (!made.file) fail(made.error);
//     made.file->append(samples);                 // queued
//     QFuture<bool> done = made.file->close();    // true when every write succeeded
class WaveFile : public QObject {
    Q_OBJECT
public:
    static constexpr int kRate = 16000;
    static constexpr int kHeaderBytes = 44;

    // The open file, shared with the writer.
    struct State;

    struct Made {
        std::unique_ptr<WaveFile> file;
        int error = 0; // errno when file is null
    };

    // Creates the file, which must not exist yet.
    static QCoro::Task<Made> create(QString path);
    // A file still open is closed in the background.
    ~WaveFile() override;

    const QString& path() const { return m_path; }
    void append(QList<qint16> samples);
    // Completes the header and closes the file; later appends are dropped. Only the first call does it. Await
    // the future: its waitForFinished() would run the close on the caller's thread, ahead of queued appends.
    QFuture<bool> close();

signals:
    // A write failed (errno); the file is closed, later appends are dropped.
    void failed(int error);

private:
    WaveFile(QString path, std::shared_ptr<State> state);

    QString m_path;
    std::shared_ptr<State> m_state;
    QFuture<bool> m_closed;
    bool m_closing = false;
};
