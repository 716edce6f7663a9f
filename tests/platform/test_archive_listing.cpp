/*
 * Checks how archives are listed and how single entries are read out of them, using real archives
 * written into the test folder. Files go through a fresh LibarchiveReader, which carries the
 * deadline, into ArchiveListing, which applies the limits on count and size. A second path skips
 * archives: entries are turned into lines of text and parsed back, including text that breaks off.
 * The data tables write their archives while the rows are being built, so the files exist before
 * the first row runs.
 */
#include "platform/ArchiveListing.h"
#include "platform/codecs/LibarchiveReader.h"

#include "fakes/ArchiveMaker.h"
#include "fakes/TestSupport.h"

#include <QTest>

Q_DECLARE_METATYPE(ArchiveListing::Outcome)
Q_DECLARE_METATYPE(ArchiveListing::Entry)

namespace {

using Outcome = ArchiveListing::Outcome;
using Item = archivemaker::Item;

QString path(const QString& name) {
    return testsupport::testRoot() + u'/' + name;
}

// What the archive helper does: a fresh reader of any format for each read.
ArchiveListing listOf(const QString& file, int count, QDeadlineTimer deadline) {
    // The time limit belongs to the reader and the entry limit to the read, so a reader made here
    // cannot bring a spent deadline from an earlier call.
    LibarchiveReader reader(ArchiveReader::Format::Any, deadline);
    return ArchiveListing::read(reader, file, count);
}

std::optional<QByteArray> entryOf(const QString& file, const QString& name, qint64 maxBytes, int maxEntries,
                                  QDeadlineTimer deadline) {
    LibarchiveReader reader(ArchiveReader::Format::Any, deadline);
    return ArchiveListing::entryData(reader, file, name, maxBytes, maxEntries);
}

// Entries are named f0, f1 and so on in archive order, which lets a row check that a limited
// listing keeps the first ones.
QList<Item> numbered(int count) {
    QList<Item> items;
    for (int i = 0; i < count; ++i)
        items << Item{"f" + QByteArray::number(i), "x"};
    return items;
}

} // namespace

class TestArchiveListing : public QObject {
    Q_OBJECT
private slots:
    // Any common format lists its first entries with their sizes, names shown as one plain line; the count and
    // the time bound what is read; what is not an archive lists nothing.
    void listings_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QStringList>("names"); // the first names listed
        QTest::addColumn<int>("listed");

        // U+202E, right-to-left override: "evil\u202Etxt.exe" would read "evilexe.txt".
        const QList<Item> tree{{"docs/", {}, true},
                               {"docs/a.txt", "hello"},
                               {"line\nbreak", QByteArray(1000, 'b')},
                               {"evil\xe2\x80\xaetxt.exe", "x"}};
        QVERIFY(archivemaker::write(path("tree.zip"), "zip", "", tree));
        // mid(1) leaves out the folder, so this archive has three entries and its row expects
        // shown.mid(1).
        QVERIFY(archivemaker::write(path("files.7z"), "7zip", "", tree.mid(1)));
        QVERIFY(archivemaker::write(path("many.tar.gz"), "pax", "gzip", numbered(600)));
        QVERIFY(archivemaker::write(path("few.tar.xz"), "pax", "xz", numbered(3)));
        QVERIFY(
            archivemaker::write(path("whole.tar"), "ustar", "", {{"a", QByteArray(4096, 'a')}, {"b", "b"}}));
        QFile whole(path("whole.tar"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        // A tar entry is a 512-byte header followed by its data. The cut keeps the header of "a"
        // and 1024 of its 4096 bytes, so its name can still be listed but moving on to "b" runs
        // off the end. That gives one entry and Damaged, not Unreadable.
        testsupport::writeAll(path("cut.tar"), whole.read(512 + 1024));
        testsupport::writeAll(path("notes.txt"), "just text\n");
        // mtree lists files of this machine, which libarchive would open: not a format read here.
        testsupport::writeAll(path("listing.mtree"), "#mtree\n./passwd type=file uid=0\n");

        const QStringList shown{"docs/", "docs/a.txt", QStringLiteral("line\uFFFDbreak"),
                                QStringLiteral("evil\uFFFDtxt.exe")};
        QTest::newRow("zip") << "tree.zip" << 5000 << Outcome::Complete << shown << 4;
        QTest::newRow("7z") << "files.7z" << 5000 << Outcome::Complete << shown.mid(1) << 3;
        QTest::newRow("600 entries: the first 500")
            << "many.tar.gz" << 5000 << Outcome::More << QStringList{"f0", "f1"} << 500;
        // A deadline of 0 ms has passed by the time reading starts, so the archive is reported as
        // OutOfTime with no entries, although it is a sound one.
        QTest::newRow("deadline passed") << "few.tar.xz" << 0 << Outcome::OutOfTime << QStringList{} << 0;
        QTest::newRow("cut off after the first entry")
            << "cut.tar" << 5000 << Outcome::Damaged << QStringList{"a"} << 1;
        QTest::newRow("text") << "notes.txt" << 5000 << Outcome::Unreadable << QStringList{} << 0;
        QTest::newRow("mtree") << "listing.mtree" << 5000 << Outcome::Unreadable << QStringList{} << 0;
        // No archive of this name is written, so the row covers a file that cannot be opened.
        QTest::newRow("missing") << "none.zip" << 5000 << Outcome::Unreadable << QStringList{} << 0;
    }

    void listings() {
        QFETCH(QString, file);
        QFETCH(int, deadlineMs);
        QFETCH(Outcome, outcome);
        QFETCH(QStringList, names);
        QFETCH(int, listed);
        const ArchiveListing listing = listOf(path(file), 500, QDeadlineTimer(deadlineMs));
        QCOMPARE(listing.outcome, outcome);
        // The count is checked before the names are indexed. A failing QCOMPARE returns here, so
        // at(i) below is not reached with too short a list.
        QCOMPARE(listing.entries.size(), listed);
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(listing.entries.at(i).name, names.at(i));
        if (file == QLatin1String("tree.zip")) {
            QCOMPARE(listing.entries.at(0).folder, true);
            // A folder has no size, which is reported as -1 to keep it apart from an empty file of
            // size 0.
            QCOMPARE(listing.entries.at(0).size, -1);
            QCOMPARE(listing.entries.at(1).size, 5);
            QCOMPARE(listing.entries.at(2).size, 1000);
        }
    }

    // The text form the preview's helper writes reads back as the listing it was; text that stops early (the
    // helper was stopped) keeps the entries before and ends as the reader says; a name is shown plainly
    // whatever the text holds.
    void textForm_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Outcome>("unfinished");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QList<ArchiveListing::Entry>>("entries");

        // The second name holds a space and a non-ASCII letter, so the text form has to take the
        // rest of the line as the name and keep its encoding.
        const QList<ArchiveListing::Entry> two{{"docs/", -1, true},
                                               {QStringLiteral("a b\u00e9.txt"), 5, false}};
        QByteArray both;
        for (const ArchiveListing::Entry& entry : two)
            both += ArchiveListing::entryLine(entry);
        // The unfinished outcome given is OutOfTime, yet Complete is expected: an outcome line in
        // the text wins over the caller's fallback.
        QTest::newRow("complete") << both + ArchiveListing::outcomeLine(Outcome::Complete)
                                  << Outcome::OutOfTime << Outcome::Complete << two;
        QTest::newRow("stopped after the entries") << both << Outcome::OutOfTime << Outcome::OutOfTime << two;
        // The last piece already looks like an entry but has no line end, so its name may be cut
        // short. It is dropped, and the two whole lines before it stay.
        QTest::newRow("stopped within a line")
            << both + "E 12 f unfin" << Outcome::OutOfTime << Outcome::OutOfTime << two;
        QTest::newRow("failed after the entries") << both << Outcome::Damaged << Outcome::Damaged << two;
        // Damaged implies that something was listed. With no entry at all the same failure is
        // reported as Unreadable.
        QTest::newRow("failed before any entry")
            << QByteArray() << Outcome::Damaged << Outcome::Unreadable << QList<ArchiveListing::Entry>{};
        // The test parses with a limit of 3 and the text holds 4 entries. The first three are
        // kept, "docs/", the file and "docs/" again, and the result is More even though the text
        // ends with a complete line.
        QTest::newRow("more than asked for") << both + both + ArchiveListing::outcomeLine(Outcome::Complete)
                                             << Outcome::OutOfTime << Outcome::More << two + two.mid(0, 1);
        // A line that is not in the form ends the parsing. The two valid entries after it are not
        // taken, so the result has two and not four.
        QTest::newRow("not the form")
            << both + "rm -rf /\n" + both << Outcome::Damaged << Outcome::Damaged << two;
        // The tab, the three bytes of U+202E and the invalid byte 0xff each become one U+FFFD.
        // Parsing has to do this itself, since this text did not come from entryLine.
        QTest::newRow("a name as it came")
            << QByteArray("E 3 f a\tb\xe2\x80\xae\xff\n= complete\n") << Outcome::Damaged << Outcome::Complete
            << QList<ArchiveListing::Entry>{{QStringLiteral("a\uFFFDb\uFFFD\uFFFD"), 3, false}};
    }
    void textForm() {
        QFETCH(QByteArray, text);
        QFETCH(Outcome, unfinished);
        QFETCH(Outcome, outcome);
        QFETCH(QList<ArchiveListing::Entry>, entries);
        const ArchiveListing listing = ArchiveListing::parse(text, 3, unfinished);
        QCOMPARE(listing.outcome, outcome);
        QCOMPARE(listing.entries, entries);
    }

    // A name longer than the bound is cut, its last character an ellipsis.
    void longNamesAreCut() {
        // A name of 4000 bytes does not fit the fixed fields of a ustar header; pax stores it in
        // an extended one.
        const QByteArray name(4000, 'n');
        QVERIFY(archivemaker::write(path("long.tar"), "pax", "", {{name, "x"}}));
        const ArchiveListing listing = listOf(path("long.tar"), 10, QDeadlineTimer(5000));
        QCOMPARE(listing.entries.size(), 1);
        // The bound includes the ellipsis: the result is exactly kNameLength long, not one more.
        QCOMPARE(listing.entries.at(0).name.size(), ArchiveListing::kNameLength);
        QVERIFY(listing.entries.at(0).name.endsWith(u'…'));
    }

    // One entry's data, read only within its bounds.
    void entryData() {
        QVERIFY(archivemaker::write(path("doc.odt"), "zip", "",
                                    {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                     {"content.xml", "<office:document-content/>"},
                                     {"Thumbnails/thumbnail.png", "PNGDATA"}}));
        const auto data = [](const QString& name, qint64 maxBytes, int maxEntries) {
            return entryOf(path("doc.odt"), name, maxBytes, maxEntries, QDeadlineTimer(5000));
        };
        QCOMPARE(data("Thumbnails/thumbnail.png", 100, 10), std::optional<QByteArray>("PNGDATA"));
        // "PNGDATA" is 7 bytes. With a limit of 6 the result is nothing at all, not the first 6
        // bytes.
        QCOMPARE(data("Thumbnails/thumbnail.png", 6, 10), std::nullopt);  // larger than asked
        // The thumbnail is the third entry, so a search that stops after two does not reach it.
        QCOMPARE(data("Thumbnails/thumbnail.png", 100, 2), std::nullopt); // beyond the entries looked at
        // The name has to match a whole entry; the leading folder of a path is not enough.
        QCOMPARE(data("Thumbnails", 100, 10), std::nullopt);
        QCOMPARE(entryOf(path("doc.odt"), "mimetype", 100, 10, QDeadlineTimer(0)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestArchiveListing)
#include "test_archive_listing.moc"
