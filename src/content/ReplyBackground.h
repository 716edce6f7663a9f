#pragma once

#include "codex/CodexBridgeRunner.h"
#include "content/ReplyArtifacts.h"
#include "content/ReplyMarkdown.h"

#include <QCoroTask>

#include <memory>
#include <optional>

// The answer model and the artifact list built off the main thread and awaited from it. The cancellation is
// shared with the caller: once cancelled the build stops between runs (the answer keeps what it made, the
// artifact list comes back empty) and the caller drops the result.
namespace ReplyBackground {

using Cancellation = std::shared_ptr<CodexCancelToken>;

// At the priority of work the user waits for (the answer view).
QCoro::Task<ReplyMarkdown> markdown(QString text, QString cwd, QStringList images, Cancellation cancellation);
// At utility priority (the task page's artifact list).
QCoro::Task<QList<ReplyArtifact>> artifacts(ReplyArtifactInput input, Cancellation cancellation);

// ReplyResource::localSize at utility priority (the cards' sizes); none when it fails.
QCoro::Task<std::optional<qint64>> localSize(QUrl url, qint64 limit);

} // namespace ReplyBackground
