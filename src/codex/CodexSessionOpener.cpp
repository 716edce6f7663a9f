/*
 * Runs each open as a coroutine over the launcher and turns a failed one into error state and a
 * signal.
 */
#include "codex/CodexSessionOpener.h"

#include "platform/CodexLauncher.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QPointer>

CodexSessionOpener::CodexSessionOpener(CodexLauncher& launcher, QObject* parent)
    : QObject(parent), m_launcher(launcher) {
}

void CodexSessionOpener::open(const CodexTask& task) {
    if (!isStrictUuid(task.id))
        return;
    const std::optional<QString> cwd = task.cwd.isEmpty() ? std::nullopt : std::optional<QString>(task.cwd);
    if (m_error) {
        m_error.reset();
        m_errorThread.clear();
        emit errorChanged();
    }
    run(task.id, cwd);
}

// The arguments are taken by value, since the caller's task may be gone before the await resumes.
QCoro::Task<void> CodexSessionOpener::run(QString threadID, std::optional<QString> cwd) {
    // The opener may be destroyed during the await, so members are touched afterwards only through
    // this guard.
    QPointer<CodexSessionOpener> self(this);
    const bool opened = co_await m_launcher.openThread(threadID, cwd);
    if (!self || opened)
        co_return;
    qCWarning(lcCodex) << "A Codex session could not be opened";
    self->m_error = tx("无法打开对应 Codex 会话");
    self->m_errorThread = threadID;
    emit self->errorChanged();
}
