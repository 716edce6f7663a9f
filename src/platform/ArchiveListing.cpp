#include "platform/ArchiveListing.h"

#include "platform/ArchiveReader.h"

namespace {

// One line of plain text: a name's line breaks, tabs and other controls would break the listing's lines.
QString shownName(const QString& stored) {
    QString name = stored.left(ArchiveListing::kNameLength);
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    }
    if (stored.size() > ArchiveListing::kNameLength)
        name.back() = u'…';
    return name;
}

} // namespace

ArchiveListing ArchiveListing::read(const QString& path, int count, QDeadlineTimer deadline) {
    ArchiveListing listing;
    const std::unique_ptr<ArchiveReader> reader = ArchiveReader::create(ArchiveReader::Format::Any, deadline);
    if (!reader->open(path)) {
        listing.outcome = reader->timedOut() ? Outcome::OutOfTime : Outcome::Unreadable;
        return listing;
    }
    for (;;) {
        ArchiveReader::Entry entry;
        const ArchiveReader::Next next = reader->next(&entry);
        if (next == ArchiveReader::Next::End) {
            listing.outcome = Outcome::Complete;
            break;
        }
        if (next == ArchiveReader::Next::Failed) {
            if (reader->timedOut())
                listing.outcome = Outcome::OutOfTime;
            else
                listing.outcome = listing.entries.isEmpty() ? Outcome::Unreadable : Outcome::Damaged;
            break;
        }
        if (listing.entries.size() >= count) {
            listing.outcome = Outcome::More;
            break;
        }
        Entry shown;
        shown.name = shownName(entry.path);
        shown.folder = entry.kind == ArchiveReader::Kind::Directory;
        shown.size = !shown.folder && entry.sizeKnown ? entry.size : -1;
        listing.entries << shown;
    }
    return listing;
}

std::optional<QByteArray> ArchiveListing::entryData(const QString& path, const QString& name, qint64 maxBytes,
                                                    int maxEntries, QDeadlineTimer deadline) {
    const std::unique_ptr<ArchiveReader> reader = ArchiveReader::create(ArchiveReader::Format::Any, deadline);
    if (!reader->open(path))
        return std::nullopt;
    for (int seen = 0; seen < maxEntries; ++seen) {
        ArchiveReader::Entry entry;
        if (reader->next(&entry) != ArchiveReader::Next::Entry)
            return std::nullopt;
        if (entry.path != name)
            continue;
        if (entry.kind != ArchiveReader::Kind::File || (entry.sizeKnown && entry.size > maxBytes))
            return std::nullopt;
        // Read one byte past the cap: a stated size is not trusted.
        QByteArray data(maxBytes + 1, Qt::Uninitialized);
        qint64 filled = 0;
        while (filled < data.size()) {
            const qint64 got = reader->read(data.data() + filled, data.size() - filled);
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            filled += got;
        }
        if (filled > maxBytes)
            return std::nullopt;
        data.truncate(filled);
        return data;
    }
    return std::nullopt;
}
