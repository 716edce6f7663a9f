/*
 * Lists an archive's entries and turns that list into text lines and back. read() walks the reader
 * and can hand each listed entry to a callback; entryLine() and outcomeLine() write the lines, and
 * parse() rebuilds the listing through entryOf() and outcomeOf(). Names pass through shownName()
 * both when written and when parsed, which keeps an entry on one line. entryData() stands apart:
 * it walks an archive for the bytes of one entry, matched by its stored name.
 */
#include "platform/ArchiveListing.h"

#include "platform/ArchiveReader.h"

namespace {

// Explicit direction marks: an embedding, override or isolate would show the rest of a name, or the names after
// it, in an order other than stored ("txt.exe" read as "exe.txt").
bool reordersText(QChar c) {
    switch (c.direction()) {
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    // Letters of right-to-left scripts have directions of their own (DirR, DirAL) and stay as they
    // are.
    default:
        return false;
    }
}

// outcomeOf() compares against these same words, so writing and parsing change together.
const char* outcomeWord(ArchiveListing::Outcome outcome) {
    switch (outcome) {
    case ArchiveListing::Outcome::Complete:
        return "complete";
    case ArchiveListing::Outcome::More:
        return "more";
    case ArchiveListing::Outcome::OutOfTime:
        return "out-of-time";
    case ArchiveListing::Outcome::Damaged:
        return "damaged";
    case ArchiveListing::Outcome::Unreadable:
        break;
    }
    return "unreadable";
}

// An outcome left out of this list would be written but not recognised, and parse() would fall
// back to its unfinished value.
std::optional<ArchiveListing::Outcome> outcomeOf(QByteArrayView word) {
    for (const ArchiveListing::Outcome outcome :
         {ArchiveListing::Outcome::Complete, ArchiveListing::Outcome::More,
          ArchiveListing::Outcome::OutOfTime, ArchiveListing::Outcome::Damaged,
          ArchiveListing::Outcome::Unreadable}) {
        if (word == outcomeWord(outcome))
            return outcome;
    }
    return std::nullopt;
}

// "E <size> <d|f> <name>"; none when the line is not one.
std::optional<ArchiveListing::Entry> entryOf(QByteArrayView line) {
    if (!line.startsWith("E "))
        return std::nullopt;
    line = line.sliced(2);
    const qsizetype space = line.indexOf(' ');
    // In "12 f a.txt" the first space is at 2, the kind at 3, the second space at 4, and the name
    // starts at 5. Later spaces belong to the name, and an empty name is accepted.
    if (space < 0 || line.size() < space + 3 || line.at(space + 2) != ' ')
        return std::nullopt;
    bool ok = false;
    const qint64 size = line.first(space).toLongLong(&ok);
    const char kind = line.at(space + 1);
    // -1 is the written form of an unknown size; anything lower is malformed.
    if (!ok || size < -1 || (kind != 'd' && kind != 'f'))
        return std::nullopt;
    ArchiveListing::Entry entry;
    entry.folder = kind == 'd';
    entry.size = entry.folder ? -1 : size;
    entry.name = ArchiveListing::shownName(QString::fromUtf8(line.sliced(space + 3)));
    return entry;
}

} // namespace

QString ArchiveListing::shownName(const QString& stored) {
    // One line of plain text: a name's line breaks, tabs and other controls would break the listing's lines.
    QString name = stored.left(kNameLength);
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator || reordersText(c))
            c = QChar::ReplacementCharacter;
    }
    // A name of 1500 characters keeps its first 1023 and ends in the ellipsis, so the limit still
    // holds. Being over the limit also means name is not empty, as back() requires.
    if (stored.size() > kNameLength)
        name.back() = u'…';
    return name;
}

QByteArray ArchiveListing::entryLine(const Entry& entry) {
    return "E " + QByteArray::number(entry.folder ? -1 : entry.size) + ' ' + (entry.folder ? 'd' : 'f') +
           ' ' + shownName(entry.name).toUtf8() + '\n';
}

QByteArray ArchiveListing::outcomeLine(Outcome outcome) {
    return QByteArray("= ") + outcomeWord(outcome) + '\n';
}

ArchiveListing ArchiveListing::parse(QByteArrayView text, int count, Outcome unfinished) {
    ArchiveListing listing;
    std::optional<Outcome> outcome;
    while (!outcome) {
        // Only lines ended by a line break count, so an entry cut off when the writer stopped is
        // dropped, not shown with a shortened name.
        const qsizetype end = text.indexOf('\n');
        if (end < 0)
            break;
        const QByteArrayView line = text.first(end);
        text = text.sliced(end + 1);
        if (line.startsWith("= ")) {
            // An unknown word leaves outcome empty, and the listing then ends as unfinished says.
            outcome = outcomeOf(line.sliced(2));
            break;
        }
        const std::optional<Entry> entry = entryOf(line);
        if (!entry)
            break;
        // Checked only once another valid entry is found: with count 2, two entries and an outcome
        // line keep that outcome, while a third entry gives More.
        if (listing.entries.size() >= count) {
            outcome = Outcome::More;
            break;
        }
        listing.entries << *entry;
    }
    listing.outcome = outcome.value_or(unfinished);
    // Nothing listed is unreadable; something listed never is.
    if (listing.outcome == Outcome::Unreadable && !listing.entries.isEmpty())
        listing.outcome = Outcome::Damaged;
    else if (listing.outcome == Outcome::Damaged && listing.entries.isEmpty())
        listing.outcome = Outcome::Unreadable;
    return listing;
}

ArchiveListing ArchiveListing::read(ArchiveReader& reader, const QString& path, int count,
                                    const std::function<void(const Entry&)>& each) {
    ArchiveListing listing;
    if (!reader.open(path)) {
        listing.outcome = reader.timedOut() ? Outcome::OutOfTime : Outcome::Unreadable;
        return listing;
    }
    for (;;) {
        ArchiveReader::Entry entry;
        const ArchiveReader::Next next = reader.next(&entry);
        if (next == ArchiveReader::Next::End) {
            listing.outcome = Outcome::Complete;
            break;
        }
        if (next == ArchiveReader::Next::Failed) {
            if (reader.timedOut())
                listing.outcome = Outcome::OutOfTime;
            else
                listing.outcome = listing.entries.isEmpty() ? Outcome::Unreadable : Outcome::Damaged;
            break;
        }
        // Asked after next(), so an archive of exactly count entries ends as Complete.
        if (listing.entries.size() >= count) {
            listing.outcome = Outcome::More;
            break;
        }
        Entry shown;
        shown.name = shownName(entry.path);
        shown.folder = entry.kind == ArchiveReader::Kind::Directory;
        shown.size = !shown.folder && entry.sizeKnown ? entry.size : -1;
        listing.entries << shown;
        if (each)
            each(shown);
    }
    return listing;
}

std::optional<QByteArray> ArchiveListing::entryData(ArchiveReader& reader, const QString& path,
                                                    const QString& name, qint64 maxBytes, int maxEntries) {
    if (!reader.open(path))
        return std::nullopt;
    for (int seen = 0; seen < maxEntries; ++seen) {
        ArchiveReader::Entry entry;
        if (reader.next(&entry) != ArchiveReader::Next::Entry)
            return std::nullopt;
        if (entry.path != name)
            continue;
        // The first entry with the name decides: a folder or a stated size above the cap ends the
        // search, and later entries of that name are not tried.
        if (entry.kind != ArchiveReader::Kind::File || (entry.sizeKnown && entry.size > maxBytes))
            return std::nullopt;
        // Read one byte past the cap: a stated size is not trusted.
        QByteArray data(maxBytes + 1, Qt::Uninitialized);
        qint64 filled = 0;
        // A read may return fewer bytes than asked for, so it repeats until the data ends or the
        // buffer is full.
        while (filled < data.size()) {
            const qint64 got = reader.read(data.data() + filled, data.size() - filled);
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            filled += got;
        }
        // With a cap of 100 the buffer holds 101 bytes: 100 bytes pass, while a 101st shows that
        // the entry is too large.
        if (filled > maxBytes)
            return std::nullopt;
        data.truncate(filled);
        return data;
    }
    return std::nullopt;
}
