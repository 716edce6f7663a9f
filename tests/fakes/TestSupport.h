#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {
// The temporary root that tests/isolate made for this test (HOME and XDG folders live below it).
QString testRoot();
QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);
// The permission bits of a file, as in stat(2).
int modeOf(const QString& path);
// Everything below folder (hidden entries too), as sorted paths relative to it.
QStringList listing(const QString& folder);
// A PDF of pageCount empty pages of the given box (in points) with an exact cross-reference table.
QByteArray emptyPdf(int pageCount, const QByteArray& box = "0 0 200 200");
// A PDF of one empty page at the bottom of a page tree levels deep (a chain of page-tree nodes), about 97 bytes a
// level.
QByteArray nestedPdf(int levels);
// A PDF of one 200 × 200 point page drawn by the content stream given as it is stored; filter names how it is
// encoded ("/FlateDecode"), or is empty.
QByteArray contentPdf(const QByteArray& stored, const QByteArray& filter = QByteArray());
} // namespace testsupport
