/*
 * Carries out the calls about a single thread in one pattern: check the input, run the request,
 * pass on its error, decode the reply and compare what it echoes with what was asked. Detail and
 * progress go through the kept reads, which may hand back a record already decoded. Rename, send
 * and connection go straight to the bridge, so each such call runs anew.
 */
#include "codex/CodexThreadCalls.h"

#include "codex/CodexThreadReads.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexRequest.h"

namespace {

constexpr int kMaxThreadNameScalars = 120;
// Counted in UTF-8 bytes, not characters: at three bytes each, 13,333 Chinese characters fit and
// one more does not.
constexpr qsizetype kMaxReplyBytes = 40'000;

CodexError refused() {
    return CodexError::make(CodexError::Kind::ValidationMissingMandatoryProperty);
}

CodexError corrupt() {
    return CodexError::make(CodexError::Kind::FileReadCorruptFile);
}

// Text echoes count as equal when they are canonically equivalent (the same text in another normal form).
bool sameText(const QString& a, const QString& b) {
    // An "é" in one code point equals an "e" followed by a combining accent. Case still counts, so
    // an id echoed in other letter case is a mismatch. The plain comparison comes first and spares
    // equal strings the normalizing.
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

CodexRequest threadRequest(const QString& id, bool progress) {
    return CodexRequest(CodexVerbs::kThread, id,
                        progress ? CodexVerbs::Option::Progress : CodexVerbs::Options());
}

QByteArray renameInput(const QString& id, const QString& name) {
    JsonWriter out;
    out.beginObject();
    out.key(QStringLiteral("threadId"));
    out.string(id);
    out.key(QStringLiteral("name"));
    out.string(name);
    out.endObject();
    return out.bytes();
}

// The error in bytes is looked at before decoded, so a record never covers up a failed read. With
// a record the parsing is skipped, but the id is still compared.
CodexResult<CodexDetail> detailOf(const CodexResult<QByteArray>& bytes, const QString& id,
                                  std::optional<CodexDetail> decoded = std::nullopt) {
    if (!bytes.ok())
        return bytes.error();
    CodexResult<CodexDetail> detail = decoded ? CodexResult<CodexDetail>(std::move(*decoded))
                                              : decodeJsonEnvelope<CodexDetail>(bytes.value(), "detail");
    if (!detail.ok())
        return detail.error();
    if (!sameText(detail.value().id, id))
        return corrupt();
    return detail;
}

// decoded: the record the kept reads decoded from these bytes, when they did.
CodexResult<CodexProgress> progressOf(const CodexResult<QByteArray>& bytes, const QString& id,
                                      std::optional<CodexProgress> decoded = std::nullopt) {
    if (!bytes.ok())
        return bytes.error();
    CodexResult<CodexProgress> progress = decoded
                                              ? CodexResult<CodexProgress>(std::move(*decoded))
                                              : decodeJsonEnvelope<CodexProgress>(bytes.value(), "progress");
    if (!progress.ok())
        return progress.error();
    // Checked for a record handed in as well as for one parsed here.
    if (!CodexThreadCalls::progressEchoes(progress.value(), id))
        return corrupt();
    return progress;
}

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

bool isConnectionState(const QString& state) {
    return state == QLatin1String("ready") || state == QLatin1String("owner_unavailable") ||
           state == QLatin1String("desktop_unavailable");
}

} // namespace

namespace CodexThreadCalls {

// Counts code points rather than UTF-16 units, so a character stored as a surrogate pair counts
// once: 120 pass, 121 do not. Control and format characters, such as a line break or a zero-width
// joiner, refuse the whole name.
bool isValidThreadName(const QString& name) {
    if (name.isEmpty())
        return false;
    int scalars = 0;
    for (const char32_t scalar : name.toUcs4()) {
        ++scalars;
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return scalars <= kMaxThreadNameScalars;
}

bool isValidSendRequest(const CodexSendRequest& request) {
    if (!isStrictUuid(request.threadId) || !isStrictUuid(request.requestId))
        return false;
    // Blank text is accepted only along with at least one attachment; an attachment list that is
    // present but empty does not count.
    const bool hasAttachments = request.attachments && !request.attachments->isEmpty();
    if (isBlank(request.text) && !hasAttachments)
        return false;
    if (request.text.toUtf8().size() > kMaxReplyBytes)
        return false;
    return !request.text.contains(QChar(u'\0'));
}

// Every message and the answer, if there is one, must belong to the turn the progress names, so a
// reply that mixes two turns is rejected. No messages and no answer pass.
bool progressEchoes(const CodexProgress& progress, const QString& id) {
    if (!sameText(progress.id, id))
        return false;
    for (const CodexAnswer& message : progress.messages) {
        if (!sameText(message.turnId, progress.turnId))
            return false;
    }
    return !progress.answer || sameText(progress.answer->turnId, progress.turnId);
}

// id is taken by value because it is compared again after the await, when the caller's string may
// be gone.
QCoro::Task<CodexResult<CodexDetail>> readDetail(CodexThreadReads& reads, QString id,
                                                 CodexCancellation cancellation) {
    if (!isStrictUuid(id))
        co_return refused();
    CodexThreadReads::Answer answer =
        co_await reads.readDecoded(threadRequest(id, false), std::move(cancellation));
    co_return detailOf(answer.bytes, id, std::move(answer.detail));
}

QCoro::Task<CodexResult<CodexProgress>> readProgress(CodexThreadReads& reads, QString id,
                                                     CodexCancellation cancellation) {
    if (!isStrictUuid(id))
        co_return refused();
    // The same verb as the detail read; only the Progress option tells the two apart, and with it
    // which record the answer carries.
    CodexThreadReads::Answer answer =
        co_await reads.readDecoded(threadRequest(id, true), std::move(cancellation));
    co_return progressOf(answer.bytes, id, std::move(answer.progress));
}

QCoro::Task<CodexResult<bool>> renameThread(CodexBridge bridge, QString id, QString name) {
    if (!isStrictUuid(id) || !isValidThreadName(name))
        co_return refused();
    // Not cancellable: a rename handed to the bridge runs to its end.
    const CodexResult<QByteArray> bytes =
        co_await bridge.run(CodexRequest(CodexVerbs::kRename), renameInput(id, name), false, nullptr);
    if (!bytes.ok())
        co_return bytes.error();
    // The fields sit at the top level of this reply, so it is read field by field and not through
    // an envelope as the thread reads are.
    const CodexResult<QJsonValue> document = parseJsonDocument(bytes.value(), QStringLiteral("rename"));
    if (!document.ok())
        co_return document.error();
    JsonFieldReader reader(document.value(), QStringLiteral("rename"));
    const QString echoedId = reader.string("threadId");
    const QString echoedName = reader.string("name");
    // One check after both reads covers either field; it must come before the comparison, which
    // would otherwise judge values that were never read.
    if (reader.failed())
        co_return reader.error();
    // A run that succeeded is not enough: both id and name must come back. The result is therefore
    // true or an error, never false. This error comes after the bridge ran, so it does not show
    // that the name stayed as it was.
    if (!sameText(echoedId, id) || !sameText(echoedName, name))
        co_return corrupt();
    co_return true;
}

QCoro::Task<CodexResult<CodexSendReceipt>> sendReply(CodexBridge bridge, CodexSendRequest request,
                                                     bool verifyOnly, CodexCancellation cancellation) {
    // Checked for a verification too, which hands the bridge the same JSON as the send does.
    if (!isValidSendRequest(request))
        co_return refused();
    // Only a verification may be cut short; a send handed to the bridge must finish so it is never doubled.
    const CodexResult<QByteArray> bytes =
        co_await bridge.run(CodexRequest(verifyOnly ? CodexVerbs::kVerifySend : CodexVerbs::kSend),
                            request.toJson(), verifyOnly, verifyOnly ? cancellation : nullptr);
    if (!bytes.ok())
        co_return bytes.error();
    CodexResult<CodexSendReceipt> receipt = CodexSendReceipt::fromJsonBytes(bytes.value());
    if (!receipt.ok())
        co_return receipt.error();
    // Both ids must match, so that a receipt for another send to the same thread is not taken for
    // this one. As the bridge has already run, a mismatch does not prove that nothing was sent;
    // verifyOnly with the same request asks about it without sending again.
    if (!sameText(receipt.value().threadId, request.threadId) ||
        !sameText(receipt.value().requestId, request.requestId))
        co_return corrupt();
    co_return receipt;
}

QCoro::Task<CodexResult<QString>> inspectConnection(CodexBridge bridge, QString threadID,
                                                    CodexCancellation cancellation) {
    // The id becomes the request's operand, so it is checked before the request is built.
    if (!isStrictUuid(threadID))
        co_return refused();
    const CodexResult<QByteArray> bytes = co_await bridge.run(CodexRequest(CodexVerbs::kConnection, threadID),
                                                              std::nullopt, true, std::move(cancellation));
    if (!bytes.ok())
        co_return bytes.error();
    const CodexResult<QJsonValue> document = parseJsonDocument(bytes.value(), QStringLiteral("connection"));
    if (!document.ok())
        co_return document.error();
    JsonFieldReader reader(document.value(), QStringLiteral("connection"));
    const QString id = reader.string("id");
    const QString state = reader.string("state");
    if (reader.failed())
        co_return reader.error();
    // The id must match exactly here, without the allowance for other normal forms. A state word
    // outside the three known ones is treated as a corrupt reply, so callers need to handle only
    // those three.
    if (id != threadID || !isConnectionState(state))
        co_return corrupt();
    co_return state;
}

} // namespace CodexThreadCalls
