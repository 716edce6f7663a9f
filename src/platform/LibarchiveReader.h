#pragma once

#include "platform/ArchiveReader.h"

struct archive;

// ArchiveReader over libarchive: the tar formats and the xz filter alone, so nothing else is even parsed.
class LibarchiveReader final : public ArchiveReader {
public:
    LibarchiveReader();
    ~LibarchiveReader() override;
    LibarchiveReader(const LibarchiveReader&) = delete;
    LibarchiveReader& operator=(const LibarchiveReader&) = delete;

    bool open(const QString& path) override;
    Next next(Entry* entry) override;
    qint64 read(char* data, qint64 size) override;
    QString errorString() const override { return m_error; }

private:
    void takeError(const char* fallback);

    archive* m_archive = nullptr;
    QString m_error;
};
