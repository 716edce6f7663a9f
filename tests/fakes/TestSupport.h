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
} // namespace testsupport
