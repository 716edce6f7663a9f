#include "codex/CodexSnapshotRead.h"

#include <QCryptographicHash>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(QByteArrayView b, qsizetype at) {
    while (at < b.size() && isSpace(b[at]))
        ++at;
    return at;
}

// The index just past the string that opens at `at` (a quote), or -1.
qsizetype skipString(QByteArrayView b, qsizetype at) {
    for (++at; at < b.size(); ++at) {
        if (b[at] == '\\')
            ++at;
        else if (b[at] == '"')
            return at + 1;
    }
    return -1;
}

// The index just past the value that starts at `at`, or -1. Only what a member's extent needs is checked; the
// decoder judges the value itself.
qsizetype skipValue(QByteArrayView b, qsizetype at) {
    if (at >= b.size())
        return -1;
    if (b[at] == '"')
        return skipString(b, at);
    if (b[at] != '{' && b[at] != '[') {
        while (at < b.size() && !isSpace(b[at]) && b[at] != ',' && b[at] != '}' && b[at] != ']')
            ++at;
        return at;
    }
    int depth = 0;
    for (; at < b.size(); ++at) {
        const char c = b[at];
        if (c == '"') {
            at = skipString(b, at);
            if (at < 0)
                return -1;
            --at;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return -1;
}

bool isTime(QByteArrayView key) {
    return key == "\"observedAt\"" || key == "\"limitsObservedAt\"";
}

// Digests of the members of the object in bytes, read times left out; false when bytes are not one object.
bool contentKeys(QByteArrayView b, QByteArray* content, QByteArray* limits) {
    QCryptographicHash contentHash(QCryptographicHash::Sha256);
    QCryptographicHash limitsHash(QCryptographicHash::Sha256);
    qsizetype at = skipSpace(b, 0);
    if (at >= b.size() || b[at] != '{')
        return false;
    at = skipSpace(b, at + 1);
    if (at < b.size() && b[at] == '}')
        at = -2; // an empty object
    while (at >= 0) {
        if (at >= b.size() || b[at] != '"')
            return false;
        const qsizetype keyEnd = skipString(b, at);
        if (keyEnd < 0)
            return false;
        const QByteArrayView key = b.sliced(at, keyEnd - at);
        at = skipSpace(b, keyEnd);
        if (at >= b.size() || b[at] != ':')
            return false;
        const qsizetype valueAt = skipSpace(b, at + 1);
        const qsizetype valueEnd = skipValue(b, valueAt);
        if (valueEnd < 0)
            return false;
        const QByteArrayView value = b.sliced(valueAt, valueEnd - valueAt);
        if (key == "\"limits\"") {
            limitsHash.addData(value);
        } else if (key == "\"limitsFromRollouts\"") {
            // Where the figures came from goes with them.
            limitsHash.addData(key);
            limitsHash.addData(value);
        } else if (!isTime(key)) {
            contentHash.addData(key);
            contentHash.addData(":");
            contentHash.addData(value);
            contentHash.addData(",");
        }
        at = skipSpace(b, valueEnd);
        if (at < b.size() && b[at] == ',')
            at = skipSpace(b, at + 1);
        else if (at < b.size() && b[at] == '}')
            break;
        else
            return false;
    }
    *content = contentHash.result();
    *limits = limitsHash.result();
    return true;
}

} // namespace

CodexResult<CodexSnapshotRead> CodexSnapshotRead::decode(const QByteArray& bytes) {
    CodexResult<CodexSnapshot> snapshot = CodexSnapshot::fromJsonBytes(bytes);
    if (!snapshot)
        return snapshot.error();
    CodexSnapshotRead read;
    read.snapshot = std::move(snapshot.value());
    if (!contentKeys(bytes, &read.contentKey, &read.limitsKey)) {
        read.contentKey.clear();
        read.limitsKey.clear();
    }
    return read;
}

CodexSnapshotRead CodexSnapshotRead::at(double observedAt) const {
    CodexSnapshotRead moved = *this;
    moved.snapshot.observedAt = observedAt;
    // Figures Codex only recorded in the rollouts move only with what vouched for the answer: a read now would
    // give them as they are.
    if (moved.snapshot.limitsFromRollouts)
        moved.snapshot.limitsObservedAt = observedAt;
    return moved;
}
