#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <optional>

// What a reply card shows of a local file: its size and, for a picture, a thumbnail, both read off the main
// thread. A newer load, a cancel or a clear supersedes a load under way, which then writes nothing.
class ReplyFileFacts : public QObject {
    Q_OBJECT
public:
    explicit ReplyFileFacts(QObject* parent = nullptr);

    // Clears, then reads the size of url (none past sizeLimit bytes) and, with thumbnailPixels > 0, its
    // thumbnail; emits loaded when both are in.
    void load(const QUrl& url, int thumbnailPixels, qint64 sizeLimit);
    // Ends a load under way; what was read stays.
    void cancel() { ++m_generation; }
    // Ends a load under way and forgets what was read.
    void clear();

    const std::optional<QImage>& thumbnail() const { return m_thumbnail; }
    const std::optional<qint64>& size() const { return m_size; }

signals:
    void loaded();

private:
    QCoro::Task<void> read(QUrl url, int thumbnailPixels, qint64 sizeLimit, quint64 generation);

    std::optional<QImage> m_thumbnail;
    std::optional<qint64> m_size;
    quint64 m_generation = 0;
};
