#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <optional>

// What an archive holds, for a preview: the names and sizes of its first entries, read within a count and a
// time, and the bytes of one small entry (a document's own thumbnail). Any format ArchiveReader's Any reads.
// Blocking: off the main thread.
struct ArchiveListing {
    enum class Outcome {
        Complete,   // every entry is listed
        More,       // the count was reached and more entries follow
        OutOfTime,  // the deadline passed; the entries read until then are listed
        Damaged,    // reading failed after the entries listed
        Unreadable, // not an archive this can read: nothing is listed
    };
    struct Entry {
        QString name;     // plain text: control characters replaced, at most kNameLength characters
        qint64 size = -1; // -1 for a folder or where the archive does not state it
        bool folder = false;
        bool operator==(const Entry&) const = default;
    };

    static constexpr int kNameLength = 1024;

    QList<Entry> entries;
    Outcome outcome = Outcome::Unreadable;

    // The first count entries.
    static ArchiveListing read(const QString& path, int count, QDeadlineTimer deadline);
    // The data of the regular file entry named exactly name among the first maxEntries, when it has at most
    // maxBytes; none when it is absent, larger, or not read in time.
    static std::optional<QByteArray> entryData(const QString& path, const QString& name, qint64 maxBytes,
                                               int maxEntries, QDeadlineTimer deadline);
};
