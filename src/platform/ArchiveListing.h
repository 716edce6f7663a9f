#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class ArchiveReader;

// What an archive holds, for a preview: the names and sizes of its first entries, read within a count and a
// time, and the bytes of one small entry (a document's own thumbnail). Any format ArchiveReader's Any reads.
// Blocking: off the main thread. The preview reads an archive in a helper process (marlune-archive), which
// writes the listing in its text form as it goes.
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

    // The first count entries, read by reader (a fresh one, of the Any format, whose deadline bounds the read);
    // each, when given, hears of every entry as soon as it is listed.
    static ArchiveListing read(ArchiveReader& reader, const QString& path, int count,
                               const std::function<void(const Entry&)>& each = {});
    // The data of the regular file entry named exactly name among the first maxEntries, when it has at most
    // maxBytes; none when it is absent, larger, or not read in time (reader as for read()).
    static std::optional<QByteArray> entryData(ArchiveReader& reader, const QString& path,
                                               const QString& name, qint64 maxBytes, int maxEntries);

    // A stored name as one line of plain text: controls (line breaks, tabs, the marks that reorder text
    // right to left) replaced, cut to kNameLength.
    static QString shownName(const QString& stored);

    // The text form: a line per entry, then a line with the outcome.
    static QByteArray entryLine(const Entry& entry);
    static QByteArray outcomeLine(Outcome outcome);
    // Reads the text form back, at most count entries, names shown as shownName() shows them. Text that stops
    // before its outcome line (the writer was stopped or failed) keeps the entries it has and ends as
    // unfinished says.
    static ArchiveListing parse(QByteArrayView text, int count, Outcome unfinished);
};
