#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

// The host's side of the conversation on a private descriptor: one header line "<window id> <width> <height>",
// then the page as a line with its byte count followed by that many bytes of UTF-8, then "resize <width>
// <height>" lines. Every line is at most 256 bytes and the page at most 4 MiB; anything else ends the
// conversation as malformed. The host closing its end ends it too.
class HostChannel : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLine = 256;
    static constexpr qsizetype kMaxPage = 4 * 1024 * 1024;

    // Takes over fd, which is switched to non-blocking reads.
    explicit HostChannel(FileDescriptor fd, QObject* parent = nullptr);

signals:
    void header(quint64 windowId, int width, int height);
    void page(const QByteArray& html);
    void resize(int width, int height);
    void malformed(const QByteArray& why);
    void ended();

private:
    enum class Step { Header, Length, Page, Commands, Done };
    void readAvailable();
    bool takeLines();
    bool takeLine(const QByteArray& line);
    void fail(const QByteArray& why);

    FileDescriptor m_fd;
    QSocketNotifier* m_notifier;
    Step m_step = Step::Header;
    QByteArray m_buffer;
    qsizetype m_pageLength = 0;
};
