/*
 * Gives tests small file helpers and builds minimal PDFs in memory. The PDF builders only compose
 * object bodies whose references rely on list position; pdfOf then numbers them and derives the
 * byte offsets, so reordering a list breaks its references.
 */
#include "fakes/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sys/stat.h>

namespace testsupport {

QString testRoot() {
    const QString root = qEnvironmentVariable("MARLUNE_TEST_ROOT");
    return root.isEmpty() ? QDir::tempPath() : root;
}

// A file that can't be opened reads as empty, the same as an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates missing parent folders and replaces old content; a failure to open goes unreported.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine rwx bits, and
    // drops the file type.
    return int(st.st_mode & 07777);
}

QStringList listing(const QString& folder) {
    QStringList entries;
    // System makes broken symbolic links show up too; links to folders are listed but not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

namespace {

// A PDF of the given objects (object n is objects[n - 1]), the first the catalog, with an exact cross-reference
// table.
QByteArray pdfOf(const QList<QByteArray>& objects) {
    QByteArray out("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (const QByteArray& body : objects) {
        // Taken before the object is appended, so it points at its number: the header is 9 bytes,
        // so object 1 starts at 9.
        offsets << out.size();
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The count is one more than the objects because entry 0, the head of the free list, is
    // included.
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, hence the zero padding and the space before the
    // newline: offset 9 gives "0000000009 00000 n ".
    for (qsizetype at : offsets)
        out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

QByteArray nestedPdf(int levels) {
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < levels; ++level) {
        // Object 1 is the catalog, so nodes start at 2. With two levels, nodes 2 and 3 lead to
        // page 4, whose parent is 1 + 2 = 3.
        const int node = 2 + level;
        const QByteArray parent = level > 0 ? "/Parent " + QByteArray::number(node - 1) + " 0 R " : "";
        objects << "<< /Type /Pages " + parent + "/Kids [" + QByteArray::number(node + 1) +
                       " 0 R] /Count 1 >>";
    }
    objects << "<< /Type /Page /Parent " + QByteArray::number(1 + levels) + " 0 R /MediaBox [0 0 200 200] >>";
    return pdfOf(objects);
}

QByteArray contentPdf(const QByteArray& stored, const QByteArray& filter) {
    // Length counts the stored, already encoded bytes, without the newline added before endstream.
    const QByteArray dictionary = "<< /Length " + QByteArray::number(stored.size()) +
                                  (filter.isEmpty() ? QByteArray() : " /Filter " + filter) + " >>";
    return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                  dictionary + "\nstream\n" + stored + "\nendstream"});
}

QByteArray emptyPdf(int pageCount, const QByteArray& box) {
    QByteArray kids;
    // Pages follow the catalog and the page tree, so two pages are objects 3 and 4.
    for (int i = 0; i < pageCount; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids +
                                                                       "] /Count " +
                                                                       QByteArray::number(pageCount) + " >>"};
    for (int i = 0; i < pageCount; ++i)
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] >>";
    return pdfOf(objects);
}

} // namespace testsupport
