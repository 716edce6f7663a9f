#pragma once

#include <QString>

class QMimeData;

// The text a paste or drop would put in a plain-text editor, and its size as written in UTF-8. A store refuses a
// draft past its size: an editor asks here first, so a text too large for its draft is refused before the
// document copies and lays it out (megabytes take seconds on the main thread).
namespace PastedText {

// QMimeData::text(), which QTextEdit and QPlainTextEdit insert; empty without one.
QString of(const QMimeData* source);
// The UTF-8 size of text, counted without encoding it (a lone surrogate counts as the 3 bytes of U+FFFD).
qint64 utf8Size(QStringView text);

} // namespace PastedText
