#pragma once

// The reasoning effort of one existing Codex thread: its model, the effort recorded on the thread, the effort in
// force and the model's catalogue entry. Read cheaply ("--effort-state", the thread's state only, catalogue kept
// from the previous reading) or in full ("--effort-settings"); changed by compare-and-set ("--set-effort"
// changes the effort only while the thread still has the model and recorded effort the request names).
//
// Protocol faults are CodexError kinds: FileReadCorruptFile for a reply that does not belong to the thread, an
// empty model, an empty or duplicated effort list, or a change reply that does not show the expected model
// with the requested effort in force; ValidationMissingMandatoryProperty for an effort the model does not
// offer (nothing is sent then). Bridge failures are passed on unchanged. The calls hold no state; await them
// from the main thread.

#include "codex/CodexBridge.h"
#include "codex/CodexJson.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class CodexThreadReads;

struct ReasoningSettings {
    QString threadId;
    QString model;
    std::optional<QString> reasoningEffort;          // recorded on the thread itself
    std::optional<QString> effectiveReasoningEffort; // in force
    QString modelLabel;
    QStringList supportedEfforts; // in the catalogue's order
    QString defaultEffort;

    static CodexResult<ReasoningSettings> fromJson(const QJsonValue& value,
                                                   const QString& path = QStringLiteral("ReasoningSettings"));
    void writeJson(JsonWriter& writer) const;
    bool operator==(const ReasoningSettings&) const = default;

    // Decodes a reply and accepts it only for expectedThreadID, with a model and a non-empty list of distinct
    // efforts.
    static CodexResult<ReasoningSettings> decode(const QByteArray& output, const QString& expectedThreadID);

    // The thread's settings: with previous settings of the same thread only its state is read and their
    // catalogue kept (unless the model changed); otherwise the full settings. Cancellable.
    static QCoro::Task<CodexResult<ReasoningSettings>> read(CodexBridge bridge, QString threadID,
                                                            std::optional<ReasoningSettings> previous,
                                                            CodexCancellation cancellation = {});
    // The same read asked of the observer's kept reads (the task page's): given from what was kept while it
    // holds.
    static QCoro::Task<CodexResult<ReasoningSettings>> read(CodexThreadReads& reads, QString threadID,
                                                            std::optional<ReasoningSettings> previous,
                                                            CodexCancellation cancellation = {});
    // Sets effort on the thread of settings, expecting the model and recorded effort of settings; the thread's
    // settings after the change. Not cancellable: once sent it runs to its end.
    static QCoro::Task<CodexResult<ReasoningSettings>> update(CodexBridge bridge, ReasoningSettings settings,
                                                              QString effort);

    // The display title of an effort; "未读取" for none and for an effort without a title.
    static QString title(const std::optional<QString>& effort);
    // modelLabel, or model when it is empty, with "GPT-6-" shown as "GPT-6 ".
    QString displayLabel() const;
};
