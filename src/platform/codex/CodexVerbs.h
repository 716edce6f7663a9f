#pragma once

#include <QLatin1String>
#include <QStringList>
#include <QStringView>

// The bridge's verbs (the first argument of marlune-codex) and what each one is. The app that runs the bridge
// and the bridge itself read this one table: which operand follows a verb, which of the runner's queues it waits
// in, how long it may run, whether it changes Codex's threads, whether its failure comes with a record on
// standard output, and whether the task page keeps its answer. QtCore only and header-only, so the bridge
// builds it as it builds CodexPaths.h. tools/marlune-codex/README.md says what each verb reads and answers.
namespace CodexVerbs {

// What follows the verb on the command line.
enum class Operand {
    None,
    Id,      // a thread id, taken as a value even when it begins with "-"
    Project, // a project's id
};

// The runner's serial queue the verb waits in: one bridge runs per queue at a time.
enum class Queue { Read, Status, Connection, Effort, Watch };

// How long a run may take: the runner's bound for it (CodexBridgeRunner::Timings) and, inside that, the bridge's
// own.
enum class Bound { Standard, Creation, Watch };

struct Verb {
    QLatin1String name;
    Operand operand = Operand::None;
    Queue queue = Queue::Read;
    Bound bound = Bound::Standard;
    // It changes Codex's threads: a read kept from before it ended is not given again (CodexBridge::changes).
    bool changesThreads = false;
    // A failure exits 1 with {"readError": {stage, reason, rpcCode?}} on standard output; other verbs' failures
    // leave standard output empty.
    bool failureRecord = false;
    // One of the reads of a thread the task page keeps (CodexThreadReads).
    bool pageRead = false;
    // It takes kProgress after its operand.
    bool progress = false;
};

// After "--thread ID": the turn's live progress instead of the thread's detail.
inline constexpr QLatin1String kProgress{"--progress"};
// Before the Codex CLI's path, after the verb and its operands.
inline constexpr QLatin1String kCodex{"--codex"};
// The full snapshot's only option, in place of a verb: Codex is asked, whatever the bridge kept (the user asked
// for figures read now).
inline constexpr QLatin1String kReadNow{"--read-now"};

// No verb at all: the full snapshot (the tasks with the quota and the desktop's read state).
inline constexpr Verb kSnapshot{.name = QLatin1String("")};

inline constexpr Verb kVerbs[] = {
    {.name = QLatin1String("--tasks"), .queue = Queue::Status},
    {.name = QLatin1String("--watch-tasks"), .queue = Queue::Watch, .bound = Bound::Watch},
    {.name = QLatin1String("--thread"), .operand = Operand::Id, .pageRead = true, .progress = true},
    {.name = QLatin1String("--thread-reads"), .operand = Operand::Id},
    {.name = QLatin1String("--connection"), .operand = Operand::Id, .queue = Queue::Connection},
    {.name = QLatin1String("--rename"), .changesThreads = true},
    {.name = QLatin1String("--send"), .changesThreads = true},
    {.name = QLatin1String("--verify-send")},
    {.name = QLatin1String("--projects"), .failureRecord = true},
    {.name = QLatin1String("--browse-chats"), .failureRecord = true},
    {.name = QLatin1String("--new-options"), .operand = Operand::Project, .failureRecord = true},
    {.name = QLatin1String("--create-new"), .bound = Bound::Creation, .changesThreads = true},
    {.name = QLatin1String("--verify-new")},
    {.name = QLatin1String("--start-new"), .changesThreads = true},
    {.name = QLatin1String("--effort-state"),
     .operand = Operand::Id,
     .queue = Queue::Effort,
     .pageRead = true},
    {.name = QLatin1String("--effort-settings"),
     .operand = Operand::Id,
     .queue = Queue::Effort,
     .pageRead = true},
    {.name = QLatin1String("--set-effort"), .changesThreads = true},
};

// The verb named so; null for any other word, the empty one included.
inline const Verb* find(QStringView name) {
    if (name.isEmpty())
        return nullptr;
    for (const Verb& verb : kVerbs) {
        if (name == verb.name)
            return &verb;
    }
    return nullptr;
}

// The verb a run's arguments begin with: kSnapshot for none (or kReadNow), null for a word that is no verb.
inline const Verb* of(const QStringList& arguments) {
    return arguments.isEmpty() || arguments.first() == kReadNow ? &kSnapshot : find(arguments.first());
}

} // namespace CodexVerbs
