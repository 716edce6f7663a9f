#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <memory>

// Reads an archive entry by entry, without writing anything: the caller decides what each entry may be and
// where its data goes. Blocking: call off the main thread. One thread drives an object. The reader is libarchive's
// (codecs/LibarchiveReader): the app makes one through the codecs module (CodecsModule::archiveReader), a tool
// that builds the reader into itself makes it directly.
class ArchiveReader {
public:
    enum class Format {
        XzTar, // an xz-compressed tar archive and nothing else (updates)
        Any,   // the common archive formats and compressions a library decodes itself (previews)
    };
    enum class Kind {
        File, // a regular file of its own (not a hard link to another entry)
        Directory,
        Other, // a symbolic or hard link, a device, a FIFO, a socket
    };
    struct Entry {
        // As stored, decoded as UTF-8. XzTar: empty when it is not valid UTF-8; Any: invalid bytes read as
        // replacement characters (older archives store names in other encodings).
        QString path;
        Kind kind = Kind::Other;
        int permissions = 0;   // the mode's low twelve bits (with set-id and sticky bits)
        qint64 size = 0;       // the data's length as the header states it
        bool sizeKnown = true; // false when the header does not state it (size is then 0)
    };
    enum class Next { Entry, End, Failed };

    virtual ~ArchiveReader() = default;
    // False when the file cannot be opened, is not a regular file, or is not an archive of the reader's format
    // (errorString()).
    virtual bool open(const QString& path) = 0;
    // The next entry's header; Failed for a damaged archive, a header the reader only half understood (XzTar),
    // or once the deadline has passed.
    virtual Next next(Entry* entry) = 0;
    // Up to size bytes of the current entry's data: the count read, 0 at its end, -1 on a failure (the deadline
    // too).
    virtual qint64 read(char* data, qint64 size) = 0;
    virtual QString errorString() const = 0;
    // Whether the last failure came from the deadline.
    virtual bool timedOut() const = 0;
};
