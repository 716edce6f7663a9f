#include "content/ReplyReferences.h"

#include "content/ReplyResource.h"

#include "l10n/Localization.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace {

constexpr char16_t kMarkerStart = 0xE200;
constexpr char16_t kMarkerEnd = 0xE201;
constexpr char16_t kMarkerSeparator = 0xE202;

// The runs of one fence character (backtick or tilde) in a text, with a tree over their lengths that finds
// the first run of at least a given length after a given run.
class FenceRuns {
public:
    FenceRuns(const QString& text, QChar fence) {
        for (qsizetype i = 0; i < text.size();) {
            if (text.at(i) != fence) {
                ++i;
                continue;
            }
            const qsizetype start = i;
            while (i < text.size() && text.at(i) == fence)
                ++i;
            m_starts.push_back(start);
            m_ends.push_back(i);
        }
        m_leaves = 1;
        while (m_leaves < m_starts.size())
            m_leaves *= 2;
        m_longest.assign(size_t(2 * m_leaves), 0);
        for (size_t r = 0; r < m_starts.size(); ++r)
            m_longest[m_leaves + r] = m_ends[r] - m_starts[r];
        for (size_t n = m_leaves - 1; n >= 1; --n)
            m_longest[n] = std::max(m_longest[2 * n], m_longest[2 * n + 1]);
    }

    // End of the run of fence characters that contains position at.
    qsizetype runEnd(qsizetype at) const { return m_ends[runContaining(at)]; }

    // The first position at or after from where length fence characters follow one another; -1 if none.
    qsizetype find(qsizetype from, qsizetype length) const {
        auto next = std::upper_bound(m_starts.begin(), m_starts.end(), from);
        size_t index = size_t(next - m_starts.begin());
        if (index > 0 && m_ends[index - 1] - from >= length)
            return from; // inside the run that holds from
        const std::optional<size_t> run = firstAtLeast(index, length);
        return run ? m_starts[*run] : -1;
    }

private:
    size_t runContaining(qsizetype at) const {
        return size_t(std::upper_bound(m_starts.begin(), m_starts.end(), at) - m_starts.begin()) - 1;
    }

    // The first run at index from or later whose length is at least length.
    std::optional<size_t> firstAtLeast(size_t from, qsizetype length) const {
        if (from >= m_starts.size())
            return std::nullopt;
        // Climb from the leaf until a right sibling subtree holds a long enough run, then descend into it.
        size_t node = m_leaves + from;
        if (m_longest[node] >= length)
            return from;
        while (node > 1) {
            if (node % 2 == 0 && m_longest[node + 1] >= length) {
                node += 1;
                while (node < m_leaves)
                    node = m_longest[2 * node] >= length ? 2 * node : 2 * node + 1;
                return node - m_leaves;
            }
            node /= 2;
        }
        return std::nullopt;
    }

    std::vector<qsizetype> m_starts;
    std::vector<qsizetype> m_ends;
    size_t m_leaves = 1;
    std::vector<qsizetype> m_longest;
};

// A code span or fence starting at `at`: a run of fence characters (at least minimum), then the shortest text
// up to as many fence characters again; when the whole run finds no partner, a shorter head of it is tried,
// as a backtracking pattern would. The end of the match, or -1.
qsizetype codeEnd(const FenceRuns& runs, qsizetype at, qsizetype minimum) {
    const qsizetype available = runs.runEnd(at) - at;
    for (qsizetype length = available; length >= minimum; --length) {
        const qsizetype partner = runs.find(at + length, length);
        if (partner >= 0)
            return partner + length;
    }
    return -1;
}

qsizetype markerEnd(const QString& text, qsizetype at) {
    qsizetype i = at + 1;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        if (c == kMarkerEnd)
            return i + 1;
        if (c == kMarkerStart)
            return i;
        ++i;
    }
    return i;
}

// A double-quoted string starting at `at` (a backslash escapes the next character); its end after the
// closing quote, or -1 when it does not close.
qsizetype quotedEnd(const QString& text, qsizetype at) {
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\')
            ++i;
        else if (c == u'"')
            return i + 1;
    }
    return -1;
}

const QString& directiveWord() {
    static const QString word = QStringLiteral("codex-file-citation{");
    return word;
}

// One or two colons, "codex-file-citation{", then plain characters and quoted strings up to a closing brace
// or the end of the text. The end of the directive, or -1.
qsizetype directiveEnd(const QString& text, qsizetype at) {
    qsizetype i = at + 1;
    if (i < text.size() && text.at(i) == u':' && QStringView(text).sliced(i + 1).startsWith(directiveWord()))
        ++i;
    if (!QStringView(text).sliced(i).startsWith(directiveWord()))
        return -1;
    i += directiveWord().size();
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'}')
            return i + 1;
        if (c == u'{')
            return -1;
        if (c == u'"') {
            i = quotedEnd(text, i);
            if (i < 0)
                return -1;
            continue;
        }
        ++i;
    }
    return i;
}

// The quoted value of the directive's path attribute, quotes included: a brace or white space, "path",
// optional white space, "=", optional white space, then the string.
std::optional<QString> pathAttribute(QStringView directive) {
    const QString text = directive.toString();
    for (qsizetype i = 0; i + 5 < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((c != u'{' && !c.isSpace()) || !QStringView(text).sliced(i + 1).startsWith(u"path"))
            continue;
        qsizetype j = i + 5;
        while (j < text.size() && text.at(j).isSpace())
            ++j;
        if (j >= text.size() || text.at(j) != u'=')
            continue;
        ++j;
        while (j < text.size() && text.at(j).isSpace())
            ++j;
        if (j >= text.size() || text.at(j) != u'"')
            continue;
        const qsizetype end = quotedEnd(text, j);
        if (end > 0)
            return text.mid(j, end - j);
    }
    return std::nullopt;
}

std::optional<QString> decodeJsonString(const QString& quoted) {
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + quoted.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1 ||
        !document.array().at(0).isString())
        return std::nullopt;
    return document.array().at(0).toString();
}

QString escapedTitle(const QString& title) {
    static const QString special = QStringLiteral("\\`*_{}[]<>|");
    QString out;
    out.reserve(title.size() + 8);
    for (const QChar c : title) {
        if (special.contains(c))
            out += u'\\';
        out += c;
    }
    return out;
}

QString placeholder() {
    return tx("此内容暂时无法展示，请回原会话查看。").displayString();
}

QString visualisation(QStringView match, bool links) {
    const QString prefix =
        QString(QChar(kMarkerStart)) + QStringLiteral("visualize") + QChar(kMarkerSeparator);
    if (!match.startsWith(prefix) || !match.endsWith(QChar(kMarkerEnd)))
        return placeholder();
    const QList<QStringView> pieces = match.split(QChar(kMarkerSeparator));
    if (pieces.size() < 2 || pieces.at(1).isEmpty())
        return placeholder();
    const QByteArray payload = pieces.at(1).chopped(1).toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    const QJsonValue path = document.object().value(QStringLiteral("path"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !path.isString() ||
        !path.toString().startsWith(u'/'))
        return placeholder();
    const std::optional<ReplyResource> resource =
        ReplyResource::make(QUrl::fromLocalFile(path.toString()), QString(), QString(), false);
    if (!resource || resource->kind != ReplyResource::Kind::Web)
        return placeholder();
    if (!links)
        return tx("可视化内容，请在回答中打开查看。").displayString();
    return tx("[查看可视化](<{0}>)", resource->id()).displayString();
}

QString citation(QStringView match, bool links) {
    const std::optional<QString> quoted = pathAttribute(match);
    const std::optional<QString> path = quoted ? decodeJsonString(*quoted) : std::nullopt;
    if (!path || !path->startsWith(u'/'))
        return placeholder();
    const std::optional<ReplyResource> resource =
        ReplyResource::make(QUrl::fromLocalFile(*path), QString(), QString(), false);
    if (!resource)
        return placeholder();
    if (!links)
        return resource->title;
    return QStringLiteral("[") + escapedTitle(resource->title) + QStringLiteral("](<") + resource->id() +
           QStringLiteral(">)");
}

} // namespace

QString ReplyReferences::contentReferences(const QString& text, bool links) {
    const FenceRuns backticks(text, u'`');
    const FenceRuns tildes(text, u'~');
    QString out;
    qsizetype copied = 0; // text before this position is already in out
    bool changed = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        if (c == u'`' || c == u'~') {
            const qsizetype end = codeEnd(c == u'`' ? backticks : tildes, i, c == u'`' ? 1 : 3);
            // No partner for the run's head: no later position inside the run can have one either.
            i = end >= 0 ? end : (c == u'`' ? backticks : tildes).runEnd(i);
            continue;
        }
        qsizetype end = -1;
        if (c == kMarkerStart)
            end = markerEnd(text, i);
        else if (c == u':')
            end = directiveEnd(text, i);
        if (end < 0) {
            ++i;
            continue;
        }
        const QStringView match = QStringView(text).sliced(i, end - i);
        out += QStringView(text).sliced(copied, i - copied);
        out += c == kMarkerStart ? visualisation(match, links) : citation(match, links);
        copied = end;
        changed = true;
        i = end;
    }
    if (!changed)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

QString ReplyReferences::withoutMemoryCitations(const QString& text) {
    static const QString open = QStringLiteral("<oai-mem-citation>");
    static const QString close = QStringLiteral("</oai-mem-citation>");
    qsizetype start = text.indexOf(open);
    if (start < 0)
        return text;
    QString out;
    qsizetype copied = 0;
    while (start >= 0) {
        out += QStringView(text).sliced(copied, start - copied);
        const qsizetype closing = text.indexOf(close, start + open.size());
        if (closing < 0)
            return out;
        copied = closing + close.size();
        start = text.indexOf(open, copied);
    }
    out += QStringView(text).sliced(copied);
    return out;
}
