// The session-links file's check: whatever the bytes, a list it accepts holds only strict UUIDs, each once,
// with a label of at most the allowed length; anything else is refused whole.

#include "codex/SessionLinks.h"
#include "platform/Uuid.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <cstdlib>

namespace {

int graphemes(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<SessionLink>> links = SessionLinks::parse(bytes);
    if (!links)
        return 0;
    QSet<QString> ids;
    for (const SessionLink& link : *links) {
        if (!isStrictUuid(link.id) || ids.contains(link.id) || link.label.isEmpty() ||
            graphemes(link.label) > SessionLinks::kMaxLabelCharacters)
            std::abort();
        ids.insert(link.id);
    }
    return 0;
}
