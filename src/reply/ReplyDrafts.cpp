/*
 * Keeps the drafts in memory, keyed by thread, and mirrors them to one JSON file. An edit builds a
 * changed copy, passes it through admits for the size limits and gives it to store, which updates
 * the sizes, raises m_changes and asks for a write. Writes run one at a time on m_writer from a
 * snapshot, and finishWrite settles the error text and the callers waiting in saveNow. Pastes
 * queue up for m_paster, and finishPaste adds their copies to the draft as it then stands. A file
 * that fails to load turns off m_readable, and is then not written.
 */
#include "reply/ReplyDrafts.h"

#include "codex/CodexThreadCalls.h"
#include "platform/AtomicFile.h"
#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

LocalizedText loadFailedText() {
    return tx("回复草稿无法读取，原文件已保留；当前文字可复制。");
}

LocalizedText tooLongText() {
    return tx("草稿过长，这次修改未保存。");
}

LocalizedText storeFullText() {
    return tx("草稿太多，这次修改未保存；请先清空不用的草稿。");
}

// Every path a draft or its delivery names must be a copy this store made: a file edited by hand must not
// hand other files to the bridge.
bool namesOnlyCopies(const std::optional<QList<ReplyAttachment>>& attachments, const QString& root) {
    if (!attachments)
        return true;
    for (const ReplyAttachment& attachment : *attachments) {
        if (!ReplyAttachments::isCopyInside(attachment.path, root))
            return false;
    }
    return true;
}

// The invariants of an entry kept from disk; the reason when one fails.
std::optional<QString> entryFault(const QString& key, const ReplyDraft& draft, const QString& root) {
    // The key, the draft's id and the delivery's thread have to be one and the same UUID text.
    if (!isStrictUuid(key))
        return QStringLiteral("key %1 is not a UUID").arg(key);
    if (draft.id != key)
        return QStringLiteral("key %1 holds the draft of %2").arg(key, draft.id);
    if (!namesOnlyCopies(draft.attachments, root))
        return QStringLiteral("%1: an attachment outside the attachments folder").arg(key);
    if (!draft.delivery)
        return std::nullopt;
    const CodexSendRequest& request = draft.delivery->request;
    if (request.threadId != key)
        return QStringLiteral("%1: a delivery for thread %2").arg(key, request.threadId);
    if (!isStrictUuid(request.requestId))
        return QStringLiteral("%1: request id %2 is not a UUID").arg(key, request.requestId);
    if (!namesOnlyCopies(request.attachments, root))
        return QStringLiteral("%1: a delivered attachment outside the attachments folder").arg(key);
    return std::nullopt;
}

// Reads and validates the whole file; the reason when it fails.
std::optional<QString> decodeFile(const QString& path, const QString& root, QMap<QString, ReplyDraft>* out) {
    struct stat st {};
    // Only a regular file is read: a FIFO or device could block or never end.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("cannot inspect %1: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    QByteArray bytes;
    QString error;
    if (!readFileBounded(path, ReplyDrafts::kMaxFileBytes, &bytes, &error))
        return error;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON: %1").arg(parseError.errorString());
    if (!document.isObject())
        return QStringLiteral("the top level is not an object");
    const QJsonObject object = document.object();
    // One bad entry fails the whole file. Entries decoded before it stay in out, so load passes a
    // map of its own and takes it over only on success.
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The key serves as the path, so a decoding error names its thread.
        const CodexResult<ReplyDraft> draft = ReplyDraft::fromJson(it.value(), it.key());
        if (!draft.ok())
            return draft.error().description;
        if (const std::optional<QString> fault = entryFault(it.key(), draft.value(), root))
            return fault;
        out->insert(it.key(), draft.value());
    }
    return std::nullopt;
}

// Outside the coroutine: GCC 12 destroys a lambda's init-captures twice inside a co_await expression.
PoolJob<ReplyPasteResult> startPaste(QThreadPool* pool, const ReplyPasteJob& job, const ImageCodec* images) {
    // The job copies its input but holds the codec as a bare pointer, so the codec must live until
    // the job ends; the store's destructor waits for m_paster.
    return PoolJob<ReplyPasteResult>(*pool, [job, images] { return ReplyAttachments::paste(job, *images); });
}

// Absolute, without dot parts or a slash at the end: isCopyInside compares the root as text with
// paths saved in the file, so one folder has to give the same root on each run.
QString absoluteFolder(const QString& directory) {
    return QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
}

} // namespace

// m_file and m_attachmentsRoot are built from m_directory, which therefore has to be declared
// before them. One thread in each pool keeps writes in order and pastes apart.
ReplyDrafts::ReplyDrafts(QString directory, QString filename, Bridge bridge, const ImageCodec& images,
                         QObject* parent)
    : QObject(parent), m_sender(*this, std::move(bridge)), m_images(images),
      m_directory(absoluteFolder(directory)), m_file(m_directory + QLatin1Char('/') + filename),
      m_attachmentsRoot(m_directory + QStringLiteral("/reply-attachments")) {
    m_writer.setMaxThreadCount(1);
    m_paster.setMaxThreadCount(1);
    load();
}

ReplyDrafts::~ReplyDrafts() {
    // Waits for the write and the paste already running; changes that no write has picked up are
    // not written here. Whoever still awaits saveNow is answered no rather than left without a
    // result.
    m_writer.waitForDone();
    m_paster.waitForDone();
    for (SaveWaiter& waiter : m_saveWaiters) {
        waiter.saved.addResult(false);
        waiter.saved.finish();
    }
}

ReplyDrafts& ReplyDrafts::shared() {
    // The folder is made here when nothing made it yet: the store itself never creates it.
    static ReplyDrafts* drafts = [] {
        const DataFolderResult folder = ensureDataFolder();
        if (!folder.ok())
            qCWarning(lcApp).noquote() << "reply drafts: the data folder is not usable:" << folder.error;
        return new ReplyDrafts(dataFolderPath(), QStringLiteral("task-replies.json"));
    }();
    return *drafts;
}

ReplyDrafts::Bridge ReplyDrafts::codexBridge(CodexBridge bridge) {
    // The returned function owns the bridge, so it can be called long after this one has returned.
    return [bridge = std::move(bridge)](CodexSendRequest request, bool verifyOnly) {
        return CodexThreadCalls::sendReply(bridge, std::move(request), verifyOnly);
    };
}

void ReplyDrafts::load() {
    struct stat st {};
    // lstat sees a dangling link itself, so only a name that is really absent counts as a first
    // start. Other failures go on to decodeFile, which inspects the file again.
    if (::lstat(QFile::encodeName(m_file).constData(), &st) != 0 && errno == ENOENT)
        return; // no file yet: the first write makes it
    QMap<QString, ReplyDraft> entries;
    if (const std::optional<QString> fault = decodeFile(m_file, m_attachmentsRoot, &entries)) {
        qCWarning(lcApp).noquote() << "reply drafts in" << m_file << "not loaded, kept read-only:" << *fault;
        m_readable = false;
        m_error = loadFailedText();
        return;
    }
    m_entries = std::move(entries);
    // Seeds the running total that admits checks. The sizes come from writing the drafts again,
    // not from the file's length, so that later differences are on the same scale.
    for (const ReplyDraft& draft : std::as_const(m_entries)) {
        const qint64 size = writtenSize(draft);
        m_sizes.insert(draft.id, size);
        m_totalBytes += size;
    }
}

// Made on first use as a child of this store: a second file in the same folder, sharing the
// bridge, the codec and the attachments folder, but with its own entries, error and write queue.
ReplyDrafts& ReplyDrafts::questionReplies() {
    if (!m_questionReplies)
        m_questionReplies = new ReplyDrafts(m_directory, QStringLiteral("question-replies.json"),
                                            m_sender.bridge(), m_images, this);
    return *m_questionReplies;
}

QByteArray ReplyDrafts::encode() const {
    JsonWriter writer;
    writer.beginObject();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        writer.key(it.key());
        it.value().writeJson(writer);
    }
    writer.endObject();
    return writer.bytes();
}

ReplyDraft ReplyDrafts::draft(const QString& threadID) const {
    const auto it = m_entries.constFind(threadID);
    if (it != m_entries.constEnd())
        return *it;
    // This draft is not stored, so two calls for an unknown thread give two revisions. apply
    // cannot compare such a capture by revision and looks at its content.
    ReplyDraft fresh;
    fresh.id = threadID;
    fresh.revision = QUuid::createUuid();
    return fresh;
}

// Measures a draft by writing it. An id of 36 characters adds 40 to the bytes of the record.
qint64 ReplyDrafts::writtenSize(const ReplyDraft& draft) {
    JsonWriter writer;
    draft.writeJson(writer);
    return writer.bytes().size() + draft.id.size() + 4; // the key, its quotes, colon and comma
}

bool ReplyDrafts::admits(const ReplyDraft& next) {
    const qint64 size = writtenSize(next);
    const qint64 old = m_sizes.value(next.id, 0);
    if (size <= old)
        return true; // shrinking is always taken, even in a store read back larger than it may grow
    // The draft's old size is taken out before the new one is added: with m_totalBytes at 1000, a
    // draft going from 300 to 500 is judged by 1000 - 300 + 500 = 1200.
    std::optional<LocalizedText> refusal;
    if (size > kMaxDraftBytes)
        refusal = tooLongText();
    else if (m_totalBytes - old + size > kMaxWriteBytes)
        refusal = storeFullText();
    if (!refusal)
        return true;
    setError(refusal);
    m_errorAttempt = m_attempts; // only a write that starts after this may clear it
    return false;
}

bool ReplyDrafts::admitsTextBytes(qint64 textBytes) {
    // The text alone, before its JSON escapes and the draft's other fields: only a certain refusal.
    if (textBytes <= kMaxDraftBytes)
        return true;
    setError(tooLongText());
    m_errorAttempt = m_attempts;
    return false;
}

// Checks no limit itself; edit, apply and finishPaste ask admits first.
void ReplyDrafts::store(const ReplyDraft& draft) {
    const qint64 size = writtenSize(draft);
    // The old size has to be read before the insert below replaces it.
    m_totalBytes += size - m_sizes.value(draft.id, 0);
    m_sizes.insert(draft.id, size);
    m_entries.insert(draft.id, draft);
    // Raised before scheduleWrite, which compares it with m_writtenThrough to see whether there is
    // anything to write.
    ++m_changes;
    emit entriesChanged();
    scheduleWrite();
}

// Changes made during a write are folded into the next one. If serial 3 is on its way and
// m_changes reaches 6, the continuation starts a single write with serial 6 that covers 4 to 6.
void ReplyDrafts::scheduleWrite() {
    if (!m_readable || m_writing || m_writtenThrough >= m_changes)
        return;
    m_writing = true;
    const quint64 attempt = ++m_attempts;
    const quint64 serial = m_changes;
    // Encoded before the job starts, so the worker holds a finished snapshot and does not touch
    // m_entries.
    const QByteArray bytes = encode();
    const QString path = m_file;
    QtConcurrent::run(&m_writer, [path, bytes] {
        WriteOutcome outcome;
        outcome.ok = writeFileAtomically(path, bytes, &outcome.error);
        return outcome;
    }).then(this, [this, attempt, serial](const WriteOutcome& outcome) {
        // Cleared first, or the scheduleWrite below would return at once. finishWrite comes
        // between them because it moves m_writtenThrough.
        m_writing = false;
        finishWrite(attempt, serial, outcome);
        scheduleWrite();
    });
}

void ReplyDrafts::finishWrite(quint64 attempt, quint64 serial, const WriteOutcome& outcome) {
    // A synchronous persist() may have written a newer state before this outcome arrived.
    if (attempt < m_appliedAttempt)
        return;
    m_appliedAttempt = attempt;
    // Moves on after a failure as well: scheduleWrite does not try the same state again until the
    // next change, and m_lastWriteOk keeps the result for saveNow.
    m_writtenThrough = std::max(m_writtenThrough, serial);
    m_lastWriteOk = outcome.ok;
    if (outcome.ok) {
        // An error raised after this write started (a refused paste) outlives it.
        if (attempt > m_errorAttempt)
            setError(std::nullopt);
    } else {
        qCWarning(lcApp).noquote() << "reply drafts not saved:" << outcome.error;
        setError(tx("回复草稿保存失败，当前文字仍在，请先复制保留。"));
        m_errorAttempt = attempt;
    }
    // A write answers the waiters whose change it contains; those with a higher serial stay for a
    // later one.
    for (auto it = m_saveWaiters.begin(); it != m_saveWaiters.end();) {
        if (it->serial > serial) {
            ++it;
            continue;
        }
        it->saved.addResult(outcome.ok);
        it->saved.finish();
        it = m_saveWaiters.erase(it);
    }
}

bool ReplyDrafts::persist() {
    if (!m_readable)
        return false;
    // An earlier write must not land after this one.
    m_writer.waitForDone();
    // The earlier write is on disk, but its outcome may still be on its way here. The higher
    // attempt number makes finishWrite ignore it.
    const quint64 attempt = ++m_attempts;
    WriteOutcome outcome;
    outcome.ok = writeFileAtomically(m_file, encode(), &outcome.error);
    finishWrite(attempt, m_changes, outcome);
    return outcome.ok;
}

QCoro::Task<bool> ReplyDrafts::saveNow() {
    if (!m_readable)
        co_return false;
    const quint64 target = m_changes;
    // Nothing newer to write, so the last outcome is the answer; after a failed write that is no.
    if (m_writtenThrough >= target)
        co_return m_lastWriteOk;
    // A promise rather than a signal awaited after the fact: the write may end inside scheduleWrite (a
    // finished future runs its continuation at once), and several writes may end before this runs again.
    SaveWaiter waiter;
    waiter.serial = target;
    waiter.saved.start();
    const QFuture<bool> saved = waiter.saved.future();
    m_saveWaiters.push_back(std::move(waiter));
    scheduleWrite();
    // No member is used after the await, so the answer may come from the destructor.
    co_return co_await saved;
}

void ReplyDrafts::setError(std::optional<LocalizedText> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

// Unlike draft, tells a thread without an entry from one whose draft is empty.
std::optional<ReplyDraft> ReplyDrafts::storedDraft(const QString& threadID) const {
    const auto it = m_entries.constFind(threadID);
    return it == m_entries.constEnd() ? std::nullopt : std::optional<ReplyDraft>(*it);
}

void ReplyDrafts::setSending(const QString& threadID, bool sending) {
    // Worked out before the insert below. A repeated call with the same state sends no signal.
    const bool changed = sending ? !m_sending.contains(threadID) : m_sending.remove(threadID);
    if (sending)
        m_sending.insert(threadID);
    if (changed)
        emit sendingChanged();
}

bool ReplyDrafts::edit(const QString& threadID, const QString& text) {
    ReplyDraft next = draft(threadID);
    // The same text keeps the revision and the organized mark, and starts no write.
    if (next.text == text)
        return true;
    next.text = text;
    next.revision = QUuid::createUuid();
    next.organized = false;
    if (!admits(next))
        return false;
    store(next);
    return true;
}

// Judges the stored draft and whether a send is running; a pending delivery is left to canSend.
// Blank text is enough only when there is an attachment.
bool ReplyDrafts::canRequestSend(const QString& threadID) const {
    if (!m_readable || m_sending.contains(threadID))
        return false;
    const auto it = m_entries.constFind(threadID);
    if (it == m_entries.constEnd())
        return false;
    const ReplyDraft& stored = *it;
    if (stored.text.trimmed().isEmpty() && stored.attachmentCount() == 0)
        return false;
    // The limit is on UTF-8 bytes, not on characters: one such as 取 counts 3.
    if (stored.text.toUtf8().size() > kMaxSendBytes || stored.text.contains(QChar(u'\0')))
        return false;
    return namesOnlyCopies(stored.attachments, m_attachmentsRoot);
}

bool ReplyDrafts::canSend(const QString& threadID) const {
    if (!canRequestSend(threadID))
        return false;
    // The entry is there, since canRequestSend has just found it.
    const ReplyDraft& stored = *m_entries.constFind(threadID);
    return !stored.delivery || !stored.delivery->pending();
}

ReplyDrafts::Applied ReplyDrafts::apply(const QString& text, const ReplyCapture& capture, bool organized,
                                        bool overwrite) {
    const ReplyDraft& captured = capture.draft;
    // The comparison below takes in every field, the delivery included, so a send that was settled
    // during the dictation counts as a change too.
    const auto it = m_entries.constFind(captured.id);
    // A thread without a stored draft is unchanged when the capture was of an empty draft: the first
    // dictation into a reply must not be refused as an edit.
    const bool unchanged =
        it != m_entries.constEnd()
            ? *it == captured
            : captured.text.isEmpty() && captured.attachmentCount() == 0 && !captured.delivery;
    if (!unchanged)
        return Applied::Changed;
    const qsizetype n = captured.text.size();
    // Compares with n - location, as location + length could overflow. A capture of an empty draft
    // has n = 0, so only a selection at 0 of length 0 passes. The check holds for overwrite too.
    if (capture.location < 0 || capture.length < 0 || capture.location > n ||
        capture.length > n - capture.location)
        return Applied::Changed;
    ReplyDraft next = captured;
    // With abcdef, location 2, length 3 and the text X the result is abXf; with overwrite it is X.
    next.text = overwrite ? text
                          : captured.text.left(capture.location) + text +
                                captured.text.mid(capture.location + capture.length);
    next.revision = QUuid::createUuid();
    next.organized = organized;
    if (!admits(next))
        return Applied::Refused;
    store(next);
    return Applied::Applied;
}

// Takes the record off the draft; the copy on disk is not deleted here. The new revision makes an
// open capture of this draft count as changed.
void ReplyDrafts::removeAttachment(const QString& threadID, const QString& path) {
    ReplyDraft next = draft(threadID);
    QList<ReplyAttachment> kept;
    for (const ReplyAttachment& attachment : next.attachments.value_or(QList<ReplyAttachment>()))
        if (attachment.path != path)
            kept << attachment;
    next.attachments = kept;
    next.revision = QUuid::createUuid();
    store(next);
}

// The result says whether the clipboard held something to attach, not whether it was added: a
// refusal shows up in the error text. A read-only store returns true as well and drops the paste.
bool ReplyDrafts::pasteAttachments(const QString& threadID, const Clipboard& from) {
    Paste paste{threadID, {}, {}};
    for (const QUrl& url : from.fileUrls())
        paste.files << url.toLocalFile();
    // Files win over an image, and PNG over TIFF.
    if (paste.files.isEmpty()) {
        paste.image = from.data(QStringLiteral("image/png"));
        if (paste.image.isEmpty())
            paste.image = from.data(QStringLiteral("image/tiff"));
        if (paste.image.isEmpty())
            return false;
    }
    if (!m_readable)
        return true;
    m_pastes.enqueue(std::move(paste));
    // A loop that is already running picks up the new entry by itself; a second one would check
    // two pastes against the same attachments.
    if (!m_pasting)
        runPastes();
    return true;
}

// Pastes run one after another, so each one's limits are checked against the attachments the earlier ones
// left; meanwhile the draft can only lose attachments, which keeps those checks valid.
QCoro::Task<void> ReplyDrafts::runPastes() {
    // The store may be destroyed during an await, so self is tested before a member is touched
    // again.
    QPointer<ReplyDrafts> self(this);
    m_pasting = true;
    while (self && !m_pastes.isEmpty())
        co_await runPaste(m_pastes.dequeue());
    if (self)
        m_pasting = false;
}

// Takes the paste by value, so the coroutine's own frame keeps threadID until the worker is done.
QCoro::Task<void> ReplyDrafts::runPaste(Paste paste) {
    const std::optional<ReplyPasteJob> job = pasteJob(paste);
    if (!job)
        co_return;
    QPointer<ReplyDrafts> self(this);
    const ReplyPasteResult result = co_await startPaste(&m_paster, *job, &m_images);
    if (self)
        finishPaste(paste.threadID, result);
}

// The work of a paste that passes the count check; a paste refused by it ends here.
std::optional<ReplyPasteJob> ReplyDrafts::pasteJob(const Paste& paste) {
    const ReplyDraft current = draft(paste.threadID);
    // The paste is taken or refused as a whole: 8 attachments and 2 more make 10 and pass, while 3
    // more make 11 and none is added.
    const int incoming = paste.files.isEmpty() ? 1 : int(paste.files.size());
    if (current.attachmentCount() + incoming > ReplyAttachmentLimits::kMaxCount) {
        finishPaste(paste.threadID, ReplyPasteResult{{}, ReplyAttachmentError::limit(1)});
        return std::nullopt;
    }
    ReplyPasteJob job;
    job.root = m_attachmentsRoot;
    // A new UUID for each paste, because ReplyAttachments::paste refuses a folder that exists.
    job.pasteFolder = m_attachmentsRoot + QLatin1Char('/') + replyUuidText(QUuid::createUuid());
    job.files = paste.files;
    job.image = paste.image;
    job.screenshotName = L10n::text(tx("截图.png"));
    job.existing = current.attachments.value_or(QList<ReplyAttachment>());
    return job;
}

void ReplyDrafts::finishPaste(const QString& threadID, const ReplyPasteResult& result) {
    if (result.error) {
        setError(tx("附件未添加：{0}", result.error->description.displayString()));
        // Only a write that starts after this may clear it.
        m_errorAttempt = m_attempts;
    } else {
        // Read again rather than taken from the job: the text may have been edited, or an
        // attachment removed, while the worker ran.
        ReplyDraft next = draft(threadID);
        QList<ReplyAttachment> all = next.attachments.value_or(QList<ReplyAttachment>());
        all += result.added;
        next.attachments = all;
        next.revision = QUuid::createUuid();
        if (admits(next))
            store(next);
    }
    // Sent after a success and after a refusal, so a listener can rely on it to end its waiting
    // state.
    emit pasteEnded(threadID);
}
