#pragma once

#include <QString>
#include <QStringList>

// User-perceived characters: a letter with its marks or a multi-scalar emoji counts as one. Limits on labels and
// names are set in these, never in UTF-16 units.
int graphemeCount(const QString& text);
QStringList graphemes(const QString& text);
// The first count characters of text (all of it when it has fewer).
QString firstGraphemes(const QString& text, int count);
// The longest prefix of whole characters that holds at most count characters and at most maxUtf8Bytes bytes in
// UTF-8: a cut by characters alone can still exceed a byte limit (one family emoji is 25 bytes).
QString firstGraphemesWithin(const QString& text, int count, qsizetype maxUtf8Bytes);
