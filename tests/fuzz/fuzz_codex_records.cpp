// Every decoder of the bridge's records, on any JSON. A record that decodes and has a writer goes round:
// decode → write → decode gives the same record, and writing that again gives the same bytes.

#include "codex/CodexError.h"
#include "codex/CodexRecords.h"

#include <QJsonObject>

#include <cstdlib>

namespace {

template <typename T> void roundTrip(const T& record) {
    const QByteArray written = record.toJson();
    const CodexResult<T> again = T::fromJsonBytes(written);
    if (!again.ok() || !(again.value() == record) || again->toJson() != written)
        std::abort();
}

template <typename T> void decode(const QJsonValue& value) {
    (void)T::fromJson(value, QStringLiteral("fuzz"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const CodexResult<QJsonValue> document = parseJsonDocument(bytes, QStringLiteral("fuzz"));
    if (!document.ok())
        return 0;
    const QJsonValue value = document.value();
    const QJsonObject object = value.toObject();

    if (const CodexResult<CodexSnapshot> snapshot = CodexSnapshot::fromJson(value); snapshot.ok()) {
        for (const CodexTask& task : snapshot->threads)
            roundTrip(task);
        // A window's label turns any duration into whole minutes.
        for (const CodexBucket& bucket : snapshot->limits) {
            for (const CodexWindow& window : bucket.windows)
                (void)window.label();
        }
    }
    if (const CodexResult<CodexTask> task = CodexTask::fromJson(value); task.ok())
        roundTrip(task.value());
    if (const CodexResult<CodexSendRequest> request = CodexSendRequest::fromJson(value); request.ok()) {
        roundTrip(request.value());
        if (request->digest().size() != 64)
            std::abort();
    }
    if (const CodexResult<CodexSendReceipt> receipt = CodexSendReceipt::fromJson(value); receipt.ok())
        roundTrip(receipt.value());
    // The verbs' answers as the app reads them: {"detail": …}, {"progress": …}, {"readError": …}.
    decode<CodexDetail>(object.value(QStringLiteral("detail")));
    if (const CodexResult<CodexProgress> progress =
            CodexProgress::fromJson(object.value(QStringLiteral("progress")));
        progress.ok() && progress->questions) {
        for (const CodexQuestion& question : *progress->questions)
            (void)question.supportsReply();
    }
    if (const CodexResult<CodexChatReadFailure> failure = CodexChatReadFailure::fromJson(
            object.value(QStringLiteral("readError")), QStringLiteral("readError"));
        failure.ok())
        (void)failure->errorDescription();
    decode<CodexDetail>(value);
    decode<CodexProgress>(value);
    decode<CodexAnswer>(value);
    if (const CodexResult<CodexWindow> window = CodexWindow::fromJson(value); window.ok())
        (void)window->label();
    decode<CodexBucket>(value);
    return 0;
}
