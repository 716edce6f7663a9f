#pragma once

#include "codex/CodexBridge.h"
#include "codex/CodexRecords.h"

#include <QString>

#include <QCoroTask>

class CodexThreadReads;

// The bridge calls about one thread, and the connection inspection. Inputs are checked before the bridge
// starts: a refused input fails with ValidationMissingMandatoryProperty and runs nothing. Replies must echo
// what was asked (canonically equivalent text counts as the same), else FileReadCorruptFile. Call them from the
// main thread and co_await them; each takes the bridge to run first, so a service passes on the one it was
// given.
namespace CodexThreadCalls {

// The thread's reads, asked of the observer's kept reads (the task page's): given from what was kept while it
// holds, with the record decoded when it was read (a progress polled every 3 s is not parsed again).
QCoro::Task<CodexResult<CodexDetail>> readDetail(CodexThreadReads& reads, QString id,
                                                 CodexCancellation cancellation = {});
QCoro::Task<CodexResult<CodexProgress>> readProgress(CodexThreadReads& reads, QString id,
                                                     CodexCancellation cancellation = {});
// Not cancellable: a rename handed to the bridge runs to its end.
QCoro::Task<CodexResult<bool>> renameThread(CodexBridge bridge, QString id, QString name);
// Only a verification (verifyOnly) can be stopped; a send handed to the bridge always finishes, so it is never
// doubled.
QCoro::Task<CodexResult<CodexSendReceipt>> sendReply(CodexBridge bridge, CodexSendRequest request,
                                                     bool verifyOnly, CodexCancellation cancellation = {});
// "--connection": the thread's state as Codex serves it ("ready", "owner_unavailable" or
// "desktop_unavailable").
QCoro::Task<CodexResult<QString>> inspectConnection(CodexBridge bridge, QString threadID,
                                                    CodexCancellation cancellation = {});

// The echo check of a progress reply (already decoded).
bool progressEchoes(const CodexProgress& progress, const QString& id);
// The input checks alone: true when the request may go to the bridge.
bool isValidThreadName(const QString& name);
bool isValidSendRequest(const CodexSendRequest& request);

} // namespace CodexThreadCalls
