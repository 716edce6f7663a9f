/*
 * Keeps the voice history and the user's hot words in memory and mirrors them to one JSON file in
 * a private folder. The constructor loads the file; if it can't be read, the store turns read-only
 * and leaves it untouched. Each edit waits for the gate, takes a snapshot of the lists, changes
 * them, emits signals and then saves through finish(), which puts the snapshot back when the save
 * fails. File writes and recording deletions run on a single pool thread, while the lists are
 * changed outside it. Since the store may be destroyed during a wait, code checks a QPointer
 * before touching members again.
 */
#include "speech/VoiceLocal.h"

#include "l10n/Graphemes.h"
#include "platform/AtomicFile.h"
#include "platform/DataFolder.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/NameTagger.h"
#include "platform/PoolJob.h"
#include "platform/Uuid.h"
#include "speech/VoiceSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFileName = QStringLiteral("voice.json");

QString composed(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// Compares with sameText(), so composed and decomposed spellings of a word count as one entry;
// case still matters.
bool containsText(const QStringList& list, const QString& text) {
    for (const QString& item : list) {
        if (VoiceLocal::sameText(item, text))
            return true;
    }
    return false;
}

void removeText(QStringList& list, const QString& text) {
    list.removeIf([&](const QString& item) { return VoiceLocal::sameText(item, text); });
}

void sortTexts(QStringList& list) {
    std::stable_sort(list.begin(), list.end(), VoiceLocal::textLess);
}

// lstat does not follow links, so a symlink that points nowhere still counts as existing.
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// unlink(2) itself: a symlink with a recording name goes, not what it points to.
bool unlinkFile(const QString& path, QString* error) {
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return true;
    *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// All or nothing: one item that is not a string fails the list. A missing key reads as undefined,
// which is not an array, so it fails too.
std::optional<QStringList> stringArray(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

// An optional text field: absent (or null) is none; any other non-string fails the whole record.
bool optionalString(const QJsonObject& object, const char* key, std::optional<QString>* out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

// What the file holds. Candidates are absent because they live in memory until the user decides on
// them.
struct Saved {
    QList<VoiceHistory> history;
    QStringList terms;
    QStringList rejected;
};

// One bad history entry fails the whole file instead of being skipped. Skipping it would let the
// next save write the file without that entry.
std::optional<Saved> decodeSaved(const QByteArray& bytes) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue history = root.value(QStringLiteral("history"));
    const std::optional<QStringList> terms = stringArray(root.value(QStringLiteral("terms")));
    const std::optional<QStringList> rejected = stringArray(root.value(QStringLiteral("rejected")));
    if (!history.isArray() || !terms || !rejected)
        return std::nullopt;
    Saved saved{{}, *terms, *rejected};
    for (const QJsonValue& item : history.toArray()) {
        std::optional<VoiceHistory> entry = VoiceHistory::fromJson(item);
        if (!entry)
            return std::nullopt;
        saved.history.append(std::move(*entry));
    }
    return saved;
}

QByteArray encodeSaved(const QList<VoiceHistory>& history, const QStringList& terms,
                       const QStringList& rejected) {
    QJsonArray entries;
    for (const VoiceHistory& entry : history)
        entries.append(entry.toJson());
    const QJsonObject root{{QStringLiteral("history"), entries},
                           {QStringLiteral("terms"), QJsonArray::fromStringList(terms)},
                           {QStringLiteral("rejected"), QJsonArray::fromStringList(rejected)}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Turns a range of graphemes, from inclusive and to exclusive, into a count of QString units; an
// emoji may be one grapheme but two or more units.
qsizetype utf16Length(const QStringList& parts, qsizetype from, qsizetype to) {
    qsizetype length = 0;
    for (qsizetype i = from; i < to; ++i)
        length += parts[i].size();
    return length;
}

// Gives finish() its refusal argument: no value when the check passed.
std::optional<VoiceError> refusal(const VoiceResult<void>& check) {
    return check ? std::nullopt : std::optional<VoiceError>(check.error());
}

// Keeps an operation's place in the gate until it ends; a store destroyed meanwhile is left alone.
class GateRelease {
public:
    // Create it right after the gate has been obtained, never before, or it would release a place
    // held by another operation. Copying is disabled because two copies would unlock twice.
    GateRelease(QPointer<VoiceLocal> owner, std::function<void()> unlock)
        : m_owner(std::move(owner)), m_unlock(std::move(unlock)) {}
    // The unlock function uses the store's gate, so it must not run once the store is gone.
    ~GateRelease() {
        if (m_owner)
            m_unlock();
    }
    GateRelease(const GateRelease&) = delete;
    GateRelease& operator=(const GateRelease&) = delete;

private:
    QPointer<VoiceLocal> m_owner;
    std::function<void()> m_unlock;
};

} // namespace

QString VoiceHistory::idText() const {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

const VoiceHistory::State VoiceHistory::State::Recording{QStringLiteral("recording")};
const VoiceHistory::State VoiceHistory::State::Draft{QStringLiteral("draft")};
const VoiceHistory::State VoiceHistory::State::Ready{QStringLiteral("ready")};
const VoiceHistory::State VoiceHistory::State::Delivered{QStringLiteral("delivered")};

VoiceHistory::State::State() : m_name(QStringLiteral("draft")) {
}

// Accepts well-formed names beyond the four constants above, so a state this code does not know
// survives a load and a save.
std::optional<VoiceHistory::State> VoiceHistory::State::fromName(const QString& name) {
    static const QRegularExpression rule(QStringLiteral("^[a-z0-9_-]{1,32}$"));
    if (!rule.match(name).hasMatch())
        return std::nullopt;
    return State(name);
}

// Absent optional fields are left out, and fromJson() reads a missing key as no value, so both
// directions agree.
QJsonObject VoiceHistory::toJson() const {
    QJsonObject object{{QStringLiteral("id"), idText()},
                       {QStringLiteral("at"), at},
                       {QStringLiteral("raw"), raw},
                       {QStringLiteral("state"), state.name()}};
    auto put = [&](const char* key, const std::optional<QString>& value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    put("result", result);
    put("audio", audio);
    put("receipt", receipt);
    put("owner", owner);
    put("endpoint", endpoint);
    put("digest", digest);
    return object;
}

// Returns no entry if a required field is missing or has the wrong type, or if the id or state
// name is malformed. decodeSaved() then rejects the whole file.
std::optional<VoiceHistory> VoiceHistory::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue at = object.value(QStringLiteral("at"));
    const QJsonValue raw = object.value(QStringLiteral("raw"));
    const QJsonValue state = object.value(QStringLiteral("state"));
    if (!id.isString() || !at.isDouble() || !raw.isString() || !state.isString())
        return std::nullopt;
    const std::optional<QUuid> uuid = parseStrictUuid(id.toString());
    const std::optional<State> parsedState = State::fromName(state.toString());
    if (!uuid || !parsedState)
        return std::nullopt;
    VoiceHistory entry;
    entry.id = *uuid;
    entry.at = at.toDouble();
    entry.raw = raw.toString();
    entry.state = *parsedState;
    if (!optionalString(object, "result", &entry.result) || !optionalString(object, "audio", &entry.audio) ||
        !optionalString(object, "receipt", &entry.receipt) ||
        !optionalString(object, "owner", &entry.owner) ||
        !optionalString(object, "endpoint", &entry.endpoint) ||
        !optionalString(object, "digest", &entry.digest))
        return std::nullopt;
    return entry;
}

std::optional<QString> VoiceSpan::extract(const QString& from) const {
    if (!from.startsWith(prefix) || !from.endsWith(suffix))
        return std::nullopt;
    // Prefix and suffix may overlap in a short text: with "ab" and "ba", the text "aba" passes
    // both tests above, but 3 is less than 4, and the length below would be negative.
    if (from.size() < prefix.size() + suffix.size())
        return std::nullopt;
    const QString span = from.mid(prefix.size(), from.size() - prefix.size() - suffix.size());
    if (span.isEmpty())
        return std::nullopt;
    // The span has to occur once in the whole text, or its position would be ambiguous. Searching
    // from first + 1 also finds an overlapping second occurrence.
    const qsizetype first = from.indexOf(span);
    if (from.indexOf(span, first + 1) >= 0)
        return std::nullopt;
    return span;
}

// Finds the one changed stretch by stripping the common start and end, and returns its offset and
// length in edited, in UTF-16 units. Example: "hello word" to "hello world" has p = 9 and s = 1,
// so nothing is removed, one grapheme is inserted, and the result is offset 9, length 1.
std::optional<VoiceSpan::Range> VoiceSpan::localizedEdit(const QString& edited) const {
    const QStringList before = graphemes(original);
    const QStringList after = graphemes(edited);
    const qsizetype g = before.size();
    const qsizetype n = after.size();
    const qsizetype m = std::min(g, n);
    qsizetype p = 0;
    while (p < m && VoiceLocal::sameText(before[p], after[p]))
        ++p;
    qsizetype s = 0;
    // The bound m - p stops the common end from reusing graphemes already counted at the start.
    // For "aa" to "aaa", p is 2 and s must stay 0; counting 2 again would make inserted -1.
    while (s < m - p && VoiceLocal::sameText(before[g - 1 - s], after[n - 1 - s]))
        ++s;
    const qsizetype removed = g - p - s;
    const qsizetype inserted = n - p - s;
    // With nothing in common the text was rewritten, not corrected; with nothing inserted it is
    // unchanged or only shortened, and there is no new text to point at.
    if (p + s == 0 || inserted == 0)
        return std::nullopt;
    const qsizetype change = std::max(removed, inserted);
    // The allowed change grows with the original: up to 2 graphemes below 8, a quarter from 8 to
    // 47 (20 allows 5), and 12 from 48 on.
    if ((g < 8 && change > 2) || (g >= 8 && g < 48 && change > g / 4) || (g >= 48 && change > 12))
        return std::nullopt;
    return Range{utf16Length(after, 0, p), utf16Length(after, p, n - s)};
}

// A free gate is taken here without suspending; returning false makes the coroutine wait for its
// turn.
bool VoiceLocal::Gate::Awaiter::await_ready() {
    if (gate->m_busy)
        return false;
    gate->m_busy = true;
    return true;
}

// The gate passes straight to the next waiter (it stays busy); the waiter resumes from the event loop, never
// inside the operation that is ending.
void VoiceLocal::Gate::unlock() {
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // m_busy stays true during the handover, so an operation that arrives before the waiter
    // resumes cannot slip in ahead of it.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    // The call is posted to m_owner, so Qt discards it if that object is destroyed first.
    QMetaObject::invokeMethod(
        m_owner, [next] { next.resume(); }, Qt::QueuedConnection);
}

VoiceLocal::VoiceLocal(std::optional<QString> folder, Defaults* defaults, Leftovers leftovers,
                       QObject* parent)
    : QObject(parent), m_directory(folder.value_or(dataFolderPath())),
      m_defaults(defaults ? defaults : &Defaults::standard()) {
    // One thread makes the file jobs run one after another, so two saves can't overlap or finish
    // out of order.
    m_writer.setMaxThreadCount(1);
    load(leftovers);
}

// Blocks until jobs already given to the pool are done, so a save under way still reaches the
// disk.
VoiceLocal::~VoiceLocal() {
    m_writer.waitForDone();
}

// The application object is the parent and deletes the store, so make the first call after the
// application object exists and do not use the store once it is gone.
VoiceLocal& VoiceLocal::shared() {
    static VoiceLocal* instance =
        new VoiceLocal(std::nullopt, nullptr, Leftovers::Remove, QCoreApplication::instance());
    return *instance;
}

const QStringList& VoiceLocal::builtInTerms() {
    static const QStringList terms{QStringLiteral("Marlune"), QStringLiteral("Codex"), QStringLiteral("Mac")};
    return terms;
}

// Runs inside the constructor and sets the members directly, without emitting signals. A folder
// that can't be prepared makes the store read-only, but an existing file is still read so that its
// history can be shown.
void VoiceLocal::load(Leftovers leftovers) {
    const DataFolderResult folder = ensurePrivateFolder(m_directory);
    if (!folder.ok()) {
        qCWarning(lcVoiceInput).noquote() << "voice store folder:" << folder.error;
        m_available = false;
        m_error = tx("本地语音目录无法写入。");
    }
    const QString path = m_directory + QLatin1Char('/') + kFileName;
    // A missing file is a normal first start with empty lists, not an error.
    if (exists(path)) {
        QByteArray bytes;
        QString readError;
        std::optional<Saved> saved;
        if (readFileBounded(path, kMaxFileBytes, &bytes, &readError))
            saved = decodeSaved(bytes);
        // Returning with m_available false makes save() refuse from now on, which is what keeps
        // the unreadable file from being overwritten by empty lists.
        if (!saved) {
            qCWarning(lcVoiceInput).noquote()
                << "voice store not readable, kept as it is:" << (readError.isEmpty() ? path : readError);
            m_error = tx("本地语音资料无法读取，原文件已保留。");
            m_available = false;
            return;
        }
        m_history = saved->history;
        m_terms = saved->terms;
        m_rejected = saved->rejected;
        // The size on disk is the baseline for the write limit in save().
        m_savedBytes = bytes.size();
        keepUsableTerms();
    }
    if (!m_available)
        return;
    // A recording cannot outlive the process that made it.
    for (VoiceHistory& entry : m_history) {
        // Changed in memory only; the file follows at the next successful save.
        if (entry.state == VoiceHistory::State::Recording)
            entry.state = VoiceHistory::State::Draft;
    }
    // Reached only when the history was read or no store file exists. After a failed read no
    // recording would count as named, and all of them would be deleted.
    if (leftovers == Leftovers::Remove)
        removeLeftoverRecordings();
}

// The engine refuses hot words that break the hot-word rule, so one such term stored would stop every dictation:
// each term the rule refuses is dropped alone, and so are the last terms when there are more hot words than the
// rule allows. They leave the file at its next save.
void VoiceLocal::keepUsableTerms() {
    const qsizetype stored = m_terms.size();
    m_terms.removeIf([](const QString& term) { return !validateHotwords({term}); });
    // Cutting the list first bounds the loop below. With 2,048 terms kept and three built-in words
    // added the total is 2,051, so three terms go.
    if (m_terms.size() > kMaxHotwords)
        m_terms.resize(kMaxHotwords);
    while (!m_terms.isEmpty() && !validateHotwords(hotwords()))
        m_terms.removeLast(); // at most three rounds: the built-in terms that are still hot words
    if (m_terms.size() != stored)
        qCWarning(lcVoiceInput) << "voice store: dropped" << stored - m_terms.size()
                                << "stored terms the hot-word rule refuses";
}

void VoiceLocal::removeLeftoverRecordings() {
    QSet<QString> named;
    for (const VoiceHistory& entry : m_history) {
        if (entry.audio)
            named.insert(*entry.audio);
    }
    // The System filter is needed for symlinks whose target is missing; QDir leaves them out
    // otherwise.
    const QStringList items =
        QDir(m_directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : items) {
        if (!isRecordingName(name) || named.contains(name))
            continue;
        QString error;
        // A failure makes the store read-only but the loop goes on, so the other leftovers are
        // still removed.
        if (!unlinkFile(m_directory + QLatin1Char('/') + name, &error)) {
            qCWarning(lcVoiceInput).noquote() << "leftover recording not deleted:" << error;
            m_available = false;
            m_error = tx("遗留录音清理失败，原文件已保留；请核对语音目录后重启。");
        }
    }
}

// Accepts the head, a strict UUID and the tail, nothing else. The names in the store file are
// checked with this before they are joined to the folder, so an altered entry can't lead to a
// different kind of file being opened or deleted.
bool VoiceLocal::isRecordingName(const QString& name) {
    static const QString head = QStringLiteral("recording-");
    static const QString tail = QStringLiteral(".wav");
    if (!name.startsWith(head) || !name.endsWith(tail) || name.size() < head.size() + tail.size())
        return false;
    return isStrictUuid(QStringView(name).mid(head.size(), name.size() - head.size() - tail.size()));
}

// Says only that the name is well formed; the file itself may be missing.
std::optional<QString> VoiceLocal::audioPath(const QString& name) const {
    if (!isRecordingName(name))
        return std::nullopt;
    return m_directory + QLatin1Char('/') + name;
}

// Built-in words come first, unless the user has the same word as a term, which would duplicate
// it, or has rejected it. The total can therefore exceed m_terms.size() by up to three, so limits
// are checked on this list.
QStringList VoiceLocal::hotwords() const {
    QStringList words;
    for (const QString& term : builtInTerms()) {
        if (!containsText(m_terms, term) && !containsText(m_rejected, term))
            words.append(term);
    }
    return words + m_terms;
}

// Compares in composed form: "é" as one character equals "e" followed by a combining accent. The
// direct comparison first saves normalizing identical strings.
bool VoiceLocal::sameText(const QString& a, const QString& b) {
    return a == b || composed(a) == composed(b);
}

bool VoiceLocal::textLess(const QString& a, const QString& b) {
    // UTF-16 order differs from code-point order above U+FFFF.
    const QList<uint> left = composed(a).toUcs4();
    // Example: U+1F600 starts with the unit D83D and would sort before U+FF5E in UTF-16 order; by
    // code point it comes after.
    const QList<uint> right = composed(b).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// An empty list is valid. The length limit counts UTF-8 bytes, not characters: 40 Chinese
// characters of three bytes each are 120 bytes and just fit.
VoiceResult<void> VoiceLocal::validateHotwords(const QStringList& terms) {
    if (terms.size() > kMaxHotwords)
        return VoiceError::withText(VoiceError::Kind::Hotwords, 1,
                                    tx("本地热词最多 2048 项（含内置词），请删除部分词条后重试。"),
                                    QStringLiteral("%1 hot words").arg(terms.size()));
    auto forbidden = [](QChar c) { return c == u'\n' || c == u'\r' || c == u'\0' || c == u':' || c == u'/'; };
    for (const QString& term : terms) {
        if (term.isEmpty() || term.toUtf8().size() > kMaxTermBytes ||
            std::any_of(term.begin(), term.end(), forbidden))
            return VoiceError::withText(VoiceError::Kind::Hotwords, 2,
                                        tx("词条不能为空、超过 120 字节，或含换行、空字符、冒号、斜杠。"),
                                        QStringLiteral("refused term of %1 bytes").arg(term.toUtf8().size()));
    }
    return {};
}

QStringList VoiceLocal::properTerms(const QString& text) {
    return properTerms(text, NameTagger::shared());
}

// Collects candidate terms from two sources, names found by the tagger and words shaped like
// identifiers, then returns them sorted and without duplicates.
QStringList VoiceLocal::properTerms(const QString& text, const NameTagger& tagger) {
    static const QRegularExpression capitalsOnly(QStringLiteral("^[A-Z ]+$"));
    // The first form matches words such as "GitHub", the second words joined by a dot or
    // underscore, such as "foo_bar". The look-around conditions demand a whole word, so the "Name"
    // in "myName" is not picked out.
    static const QRegularExpression identifier(QStringLiteral(
        "(?<![A-Za-z0-9_])(?:[A-Z][a-z]+[A-Z][A-Za-z0-9]*|[A-Za-z_][A-Za-z0-9_]*[._][A-Za-z0-9_.]+)"
        "(?![A-Za-z0-9_])"));
    QStringList found;
    auto take = [&](const QString& term) {
        if (term.toUtf8().size() <= kMaxTermBytes && !containsText(found, term))
            found.append(term);
    };
    for (const QString& name : tagger.names(text)) {
        // Names written wholly in capitals and names of a single grapheme are skipped. Identifiers
        // below do not pass this test, so "MAX_SIZE" is kept.
        if (!capitalsOnly.match(name).hasMatch() && graphemeCount(name) > 1)
            take(name);
    }
    for (auto it = identifier.globalMatch(text); it.hasNext();)
        take(it.next().captured(0));
    sortTexts(found);
    return found;
}

// The snapshot that publish() compares against and putBack() restores. Qt containers share their
// data until one side changes, so taking it is cheap.
VoiceLocal::Lists VoiceLocal::lists() const {
    return Lists{m_history, m_terms, m_rejected, m_candidates};
}

// Call after the members have their new values, since a connected slot may read them at once.
void VoiceLocal::publish(const Lists& before) {
    if (m_history != before.history)
        emit historyChanged();
    if (m_terms != before.terms)
        emit termsChanged();
    if (m_rejected != before.rejected)
        emit rejectedChanged();
    if (m_candidates != before.candidates)
        emit candidatesChanged();
}

// Restores all four lists as a whole, so the gate must be held since the snapshot was taken;
// otherwise another operation's edit would be undone too. Signals go out again for the lists that
// change back.
void VoiceLocal::putBack(const Lists& before) {
    const Lists changed = lists();
    m_history = before.history;
    m_terms = before.terms;
    m_rejected = before.rejected;
    m_candidates = before.candidates;
    publish(changed);
}

void VoiceLocal::setError(std::optional<LocalizedText> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

// An entry with a known id keeps its position; a new one goes to the front.
void VoiceLocal::applyUpdate(const VoiceHistory& entry) {
    for (VoiceHistory& stored : m_history) {
        if (stored.id == entry.id) {
            stored = entry;
            return;
        }
    }
    m_history.prepend(entry);
}

// Writes the current lists, without changing them on failure; finish() does the rollback.
QCoro::Task<VoiceResult<void>> VoiceLocal::save() {
    if (!m_available)
        co_return VoiceError::make(VoiceError::Kind::CorruptFile,
                                   QStringLiteral("the voice store is read-only"));
    const QString path = m_directory + QLatin1Char('/') + kFileName;
    // Encoded before the job starts, so the pool thread works on its own copy and never reads the
    // lists.
    const QByteArray bytes = encodeSaved(m_history, m_terms, m_rejected);
    // Over the limit, a write is refused only if it makes the file grow. A store that is already
    // too large can thus still save the deletions that shrink it.
    if (bytes.size() > kMaxWriteBytes && bytes.size() > m_savedBytes)
        co_return VoiceError::withText(VoiceError::Kind::WriteFailed, 0,
                                       tx("语音资料已满，这次修改未保存；请先删除旧的历史记录。"),
                                       QStringLiteral("%1 bytes, over the write limit").arg(bytes.size()));
    QPointer<VoiceLocal> self(this);
    // The whole file goes to a 0600 temporary that replaces the old file only once complete: a failure reported
    // here always leaves the old file as it was.
    // Awaited by name throughout: GCC 12 destroys temporaries of a co_await expression twice.
    PoolJob<QString> written(m_writer, [path, bytes] {
        QString error;
        if (writeFileAtomically(path, bytes, &error))
            return QString();
        return error.isEmpty() ? QStringLiteral("cannot write %1").arg(path) : error;
    });
    const QString failure = co_await written;
    // The store may have been destroyed while this coroutine waited, so members are out of reach
    // until this check has passed.
    if (!self)
        co_return VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the voice store went away"));
    if (!failure.isEmpty()) {
        qCWarning(lcVoiceInput).noquote() << "voice store not saved:" << failure;
        co_return VoiceError::make(VoiceError::Kind::WriteFailed, failure);
    }
    m_savedBytes = bytes.size();
    // A successful save clears an earlier failure message. The message of a read-only store stays,
    // because save() returned before this point.
    setError(std::nullopt);
    co_return VoiceResult<void>();
}

// Ends an edit already made in memory: saves it, or restores before if the caller's check refused
// it or the save failed. The caller must hold the gate and have taken before ahead of its first
// change.
QCoro::Task<VoiceResult<void>> VoiceLocal::finish(Lists before, std::optional<VoiceError> refused) {
    QPointer<VoiceLocal> self(this);
    VoiceResult<void> result;
    if (refused)
        result = *refused;
    else {
        QCoro::Task<VoiceResult<void>> saving = save();
        result = co_await saving;
    }
    if (self && !result)
        putBack(before);
    co_return result;
}

// Inserts or replaces by id. An entry without raw text counts as success and is not stored.
QCoro::Task<VoiceResult<void>> VoiceLocal::update(VoiceHistory entry) {
    if (entry.raw.isEmpty())
        co_return VoiceResult<void>();
    QPointer<VoiceLocal> self(this);
    co_await m_gate.lock();
    GateRelease release(self, [this] { m_gate.unlock(); });
    // Taken after the gate is obtained: an earlier operation may have changed the lists during the
    // wait.
    const Lists before = lists();
    applyUpdate(entry);
    publish(before);
    QCoro::Task<VoiceResult<void>> saving = finish(before, std::nullopt);
    co_return co_await saving;
}

// Replaces the entry only if the stored one still equals expected in full. False means it was
// changed or deleted meanwhile and nothing was written; an error means the save failed and the old
// entry is back.
QCoro::Task<VoiceResult<bool>> VoiceLocal::update(VoiceHistory entry, VoiceHistory expected) {
    if (entry.id != expected.id)
        co_return false;
    QPointer<VoiceLocal> self(this);
    co_await m_gate.lock();
    GateRelease release(self, [this] { m_gate.unlock(); });
    // The comparison has to happen under the gate, or another edit could come between it and the
    // replacement.
    const auto stored = std::find_if(m_history.cbegin(), m_history.cend(),
                                     [&](const VoiceHistory& item) { return item.id == expected.id; });
    if (stored == m_history.cend() || *stored != expected)
        co_return false;
    if (entry.raw.isEmpty())
        co_return true;
    const Lists before = lists();
    applyUpdate(entry);
    publish(before);
    QCoro::Task<VoiceResult<void>> saving = finish(before, std::nullopt);
    const VoiceResult<void> saved = co_await saving;
    if (!saved)
        co_return saved.error();
    co_return true;
}

// Saves the shortened history first and deletes the recordings afterwards. In the reverse order a
// failed save would bring back entries whose audio is already gone.
QCoro::Task<VoiceResult<void>> VoiceLocal::remove(QSet<QUuid> ids) {
    QPointer<VoiceLocal> self(this);
    co_await m_gate.lock();
    GateRelease release(self, [this] { m_gate.unlock(); });
    const Lists before = lists();
    QList<VoiceHistory> removed;
    m_history.removeIf([&](const VoiceHistory& entry) {
        if (!ids.contains(entry.id))
            return false;
        removed.append(entry);
        return true;
    });
    publish(before);
    QCoro::Task<VoiceResult<void>> saving = finish(before, std::nullopt);
    const VoiceResult<void> saved = co_await saving;
    if (!saved || !self)
        co_return saved;
    QCoro::Task<VoiceResult<void>> deleting = deleteRecordings(removed);
    co_return co_await deleting;
}

// Touches no member after its wait, so it needs no check that the store still exists.
QCoro::Task<VoiceResult<void>> VoiceLocal::deleteRecordings(QList<VoiceHistory> removed) {
    QStringList paths;
    for (const VoiceHistory& entry : removed) {
        if (entry.audio && isRecordingName(*entry.audio))
            paths.append(m_directory + QLatin1Char('/') + *entry.audio);
    }
    if (paths.isEmpty())
        co_return VoiceResult<void>();
    PoolJob<QString> deleted(m_writer, [paths] {
        QString last;
        for (const QString& path : paths) {
            QString error;
            // A recording that is already missing is not a failure. The loop continues after an
            // error, and the last one is reported.
            if (exists(path) && !unlinkFile(path, &error))
                last = error;
        }
        return last;
    });
    const QString failure = co_await deleted;
    if (failure.isEmpty())
        co_return VoiceResult<void>();
    qCWarning(lcVoiceInput).noquote() << "recording of a deleted entry not deleted:" << failure;
    co_return VoiceError::withText(
        VoiceError::Kind::HistoryAudio, 1,
        tx("文字历史已删除，但关联录音清理失败；请检查目录权限后重启 Marlune 重试清理。"), failure);
}

QCoro::Task<VoiceResult<void>> VoiceLocal::add(QString word, std::optional<QString> replacing) {
    QPointer<VoiceLocal> self(this);
    co_await m_gate.lock();
    GateRelease release(self, [this] { m_gate.unlock(); });
    QCoro::Task<VoiceResult<void>> adding = addLocked(std::move(word), std::move(replacing));
    co_return co_await adding;
}

// Expects the gate to be held. It is separate from add() because discover() already holds the
// gate, and calling add() there would wait for itself forever.
QCoro::Task<VoiceResult<void>> VoiceLocal::addLocked(QString word, std::optional<QString> replacing) {
    const QString trimmed = word.trimmed();
    const VoiceResult<void> valid = validateHotwords(QStringList{trimmed});
    if (!valid)
        co_return valid;
    const Lists before = lists();
    // The replaced word moves to the rejected list, so discover() won't suggest it again and a
    // built-in word stops being a hot word. Replacing a word with itself skips this.
    if (replacing && !sameText(*replacing, trimmed)) {
        removeText(m_terms, *replacing);
        removeText(m_candidates, *replacing);
        if (!containsText(m_rejected, *replacing)) {
            m_rejected.append(*replacing);
            sortTexts(m_rejected);
        }
    }
    if (!containsText(m_terms, trimmed)) {
        m_terms.append(trimmed);
        sortTexts(m_terms);
    }
    removeText(m_rejected, trimmed);
    removeText(m_candidates, trimmed);
    publish(before);
    // The count can only be judged after the edit, since a replacement may free a place. With
    // 2,045 terms and three built-in words, one more new term makes 2,049 and is undone.
    QCoro::Task<VoiceResult<void>> saving = finish(before, refusal(validateHotwords(hotwords())));
    co_return co_await saving;
}

// Works for built-in words too, which are hidden by being on the rejected list. No hot-word check
// is needed, because rejecting never adds a hot word.
QCoro::Task<VoiceResult<void>> VoiceLocal::reject(QString term) {
    QPointer<VoiceLocal> self(this);
    co_await m_gate.lock();
    GateRelease release(self, [this] { m_gate.unlock(); });
    const Lists before = lists();
    removeText(m_terms, term);
    removeText(m_candidates, term);
    if (!containsText(m_rejected, term)) {
        m_rejected.append(term);
        sortTexts(m_rejected);
    }
    publish(before);
    QCoro::Task<VoiceResult<void>> saving = finish(before, std::nullopt);
    co_return co_await saving;
}

// Lifts the rejection without adding the word to the terms. A built-in word becomes a hot word
// again, which can exceed the limit, hence the check.
QCoro::Task<VoiceResult<void>> VoiceLocal::restore(QString term) {
    QPointer<VoiceLocal> self(this);
    co_await m_gate.lock();
    GateRelease release(self, [this] { m_gate.unlock(); });
    const Lists before = lists();
    removeText(m_rejected, term);
    publish(before);
    QCoro::Task<VoiceResult<void>> saving = finish(before, refusal(validateHotwords(hotwords())));
    co_return co_await saving;
}

// Holds the gate for the whole list, so other edits wait until it ends. The list is taken by value
// because the coroutine outlives the call that started it.
QCoro::Task<void> VoiceLocal::discover(QStringList terms) {
    QPointer<VoiceLocal> self(this);
    co_await m_gate.lock();
    GateRelease release(self, [this] { m_gate.unlock(); });
    for (const QString& term : terms) {
        // The previous round may have waited for a save, during which the store can go away.
        if (!self)
            co_return;
        if (containsText(m_terms, term) || containsText(m_rejected, term) || containsText(m_candidates, term))
            continue;
        if (Setting::voiceAutoTerms.value(*m_defaults)) {
            QCoro::Task<VoiceResult<void>> adding = addLocked(term, std::nullopt);
            const VoiceResult<void> added = co_await adding;
            // There is no result to return, so a failure shows up as the store's error. The failed
            // term has been rolled back, and the loop goes on with the next one.
            if (self && !added)
                setError(tx("词库保存失败。"));
        } else {
            // Without automatic adding, the term waits as a candidate for the user; nothing is
            // saved, so it is lost when the store goes away.
            m_candidates.append(term);
            emit candidatesChanged();
        }
    }
}
