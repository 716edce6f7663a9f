#pragma once

#include "codex/CodexRecords.h"
#include "l10n/Localization.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class CodexLauncher;

// Opens a thread's session for the user (the launcher ensures the background server, then a terminal) and keeps
// why the last open failed. Apart from the observer's read error: an open that fails says nothing of what was
// read, so no task's state turns unknown for it. Main thread only.
class CodexSessionOpener : public QObject {
    Q_OBJECT
public:
    explicit CodexSessionOpener(CodexLauncher& launcher, QObject* parent = nullptr);

    // Starts opening the task's session; an open that fails sets error() when it ends. A task id that is not a
    // UUID opens nothing.
    void open(const CodexTask& task);
    // Why the last open failed, and the thread it was for; cleared when the next open starts.
    const std::optional<LocalizedText>& error() const { return m_error; }
    const QString& errorThread() const { return m_errorThread; }

signals:
    void errorChanged();

private:
    QCoro::Task<void> run(QString threadID, std::optional<QString> cwd);

    CodexLauncher& m_launcher;
    std::optional<LocalizedText> m_error;
    QString m_errorThread;
};
