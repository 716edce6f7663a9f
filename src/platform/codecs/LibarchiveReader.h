#pragma once

#include "platform/ArchiveReader.h"

struct archive;

// ArchiveReader over libarchive, reading the file through its own callbacks (the deadline, a regular file only).
// XzTar enables the tar formats and the xz filter alone, so nothing else is even parsed; Any enables the common
// formats but none that reads other files (mtree) and only the filters libarchive decodes itself (never one that
// runs an outside program). Every read of the file checks the deadline: once it has passed, reading fails, so that
// an archive that takes long to walk (a compressed entry to skip through, a huge directory) stops there. Between
// two reads a compressed stream may still expand for long (a few bytes of bzip2 are megabytes of data): a caller
// that must end in time reads outside files in a process it can stop (marlune-archive).
class LibarchiveReader final : public ArchiveReader {
public:
    explicit LibarchiveReader(Format format = Format::XzTar,
                              QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    ~LibarchiveReader() override;
    LibarchiveReader(const LibarchiveReader&) = delete;
    LibarchiveReader& operator=(const LibarchiveReader&) = delete;

    bool open(const QString& path) override;
    Next next(Entry* entry) override;
    qint64 read(char* data, qint64 size) override;
    QString errorString() const override { return m_error; }
    bool timedOut() const override;

    // The file under libarchive's callbacks.
    struct Source;

private:
    bool enableFormats();
    void takeError(const char* fallback);

    Format m_format;
    archive* m_archive = nullptr;
    std::unique_ptr<Source> m_source;
    QString m_error;
};
