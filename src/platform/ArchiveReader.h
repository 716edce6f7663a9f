#pragma once

#include <QString>

#include <memory>

// Reads an xz-compressed tar archive entry by entry, without writing anything: the caller decides what each
// entry may be and where its data goes. Blocking: call off the main thread. One thread drives an object.
class ArchiveReader {
public:
    enum class Kind {
        File, // a regular file of its own (not a hard link to another entry)
        Directory,
        Other, // a symbolic or hard link, a device, a FIFO, a socket
    };
    struct Entry {
        QString path; // as stored, decoded as UTF-8; empty when it is not valid UTF-8
        Kind kind = Kind::Other;
        int permissions = 0; // the mode's low twelve bits (with set-id and sticky bits)
        qint64 size = 0;     // the data's length as the header states it
    };
    enum class Next { Entry, End, Failed };

    virtual ~ArchiveReader() = default;
    // False when the file cannot be opened or is not an xz-compressed tar archive (errorString()).
    virtual bool open(const QString& path) = 0;
    // The next entry's header; Failed for a damaged archive or a header the reader only half understood.
    virtual Next next(Entry* entry) = 0;
    // Up to size bytes of the current entry's data: the count read, 0 at its end, -1 on a failure.
    virtual qint64 read(char* data, qint64 size) = 0;
    virtual QString errorString() const = 0;

    // libarchive.
    static std::unique_ptr<ArchiveReader> create();
};
