#pragma once

#include <QFlags>
#include <QLatin1String>
#include <QStringView>

#include <optional>

// The bridge's verbs (the first argument of marlune-codex) and what each one is. The app that runs the bridge
// and the bridge itself read this one table: which operand follows a verb, which of the runner's queues it waits
// in, how long it may run, whether it changes Codex's threads, whether its failure comes with a record on
// standard output, whether the task page keeps its answer, and which options it takes. Each verb is a named row
// (kThread, kTasks, …); a run is one CodexRequest made of a row. QtCore only and header-only, so the bridge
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

// The options a verb may take after its operand; each verb's row says which (Verb::options), and kOptions
// names them.
enum class Option : unsigned {
    Progress = 1, // after "--thread ID": the turn's live progress instead of the thread's detail
    TurnEnd = 2,  // after "--watch-tasks": the owner's word that a running turn ended, and nothing else
    ReadNow = 4,  // the full snapshot's, in place of a verb: Codex is asked, whatever the bridge kept (the
                  // user asked for figures read now)
};
Q_DECLARE_FLAGS(Options, Option)

struct OptionName {
    Option option;
    QLatin1String name;
};

// In the order a command line lists them.
inline constexpr OptionName kOptions[] = {
    {Option::Progress, QLatin1String("--progress")},
    {Option::TurnEnd, QLatin1String("--turn-end")},
    {Option::ReadNow, QLatin1String("--read-now")},
};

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
    // The options it takes after its operand; any other is a malformed command line.
    Options options = {};
};

// Before the Codex CLI's path, after the verb and its operands; any verb takes it.
inline constexpr QLatin1String kCodex{"--codex"};

// No verb at all: the full snapshot (the tasks with the quota and the desktop's read state).
inline constexpr Verb kSnapshot{.name = QLatin1String(""), .options = Option::ReadNow};

inline constexpr Verb kTasks{.name = QLatin1String("--tasks"), .queue = Queue::Status};
inline constexpr Verb kWatchTasks{.name = QLatin1String("--watch-tasks"),
                                  .queue = Queue::Watch,
                                  .bound = Bound::Watch,
                                  .options = Option::TurnEnd};
inline constexpr Verb kThread{
    .name = QLatin1String("--thread"), .operand = Operand::Id, .pageRead = true, .options = Option::Progress};
// The task page's reads of a thread from one run: each answer keyed by what its own command line begins with
// (the option's name for the progress).
inline constexpr Verb kThreadReads{.name = QLatin1String("--thread-reads"), .operand = Operand::Id};
inline constexpr Verb kConnection{
    .name = QLatin1String("--connection"), .operand = Operand::Id, .queue = Queue::Connection};
inline constexpr Verb kRename{.name = QLatin1String("--rename"), .changesThreads = true};
inline constexpr Verb kSend{.name = QLatin1String("--send"), .changesThreads = true};
inline constexpr Verb kVerifySend{.name = QLatin1String("--verify-send")};
inline constexpr Verb kProjects{.name = QLatin1String("--projects"), .failureRecord = true};
inline constexpr Verb kBrowseChats{.name = QLatin1String("--browse-chats"), .failureRecord = true};
inline constexpr Verb kNewOptions{
    .name = QLatin1String("--new-options"), .operand = Operand::Project, .failureRecord = true};
inline constexpr Verb kCreateNew{
    .name = QLatin1String("--create-new"), .bound = Bound::Creation, .changesThreads = true};
inline constexpr Verb kVerifyNew{.name = QLatin1String("--verify-new")};
inline constexpr Verb kStartNew{.name = QLatin1String("--start-new"), .changesThreads = true};
inline constexpr Verb kEffortState{.name = QLatin1String("--effort-state"),
                                   .operand = Operand::Id,
                                   .queue = Queue::Effort,
                                   .pageRead = true};
inline constexpr Verb kEffortSettings{.name = QLatin1String("--effort-settings"),
                                      .operand = Operand::Id,
                                      .queue = Queue::Effort,
                                      .pageRead = true};
inline constexpr Verb kSetEffort{.name = QLatin1String("--set-effort"), .changesThreads = true};

// Every verb named on a command line (all but the snapshot).
inline constexpr const Verb* kVerbs[] = {
    &kTasks,     &kWatchTasks, &kThread,      &kThreadReads,    &kConnection, &kRename,
    &kSend,      &kVerifySend, &kProjects,    &kBrowseChats,    &kNewOptions, &kCreateNew,
    &kVerifyNew, &kStartNew,   &kEffortState, &kEffortSettings, &kSetEffort,
};

// The verb named so; null for any other word, the empty one included.
inline const Verb* find(QStringView name) {
    if (name.isEmpty())
        return nullptr;
    for (const Verb* verb : kVerbs) {
        if (name == verb->name)
            return verb;
    }
    return nullptr;
}

// The option named so; none for any other word.
inline std::optional<Option> findOption(QStringView name) {
    for (const OptionName& option : kOptions) {
        if (name == option.name)
            return option.option;
    }
    return std::nullopt;
}

// What the option is called on the command line.
inline QLatin1String nameOf(Option option) {
    for (const OptionName& named : kOptions) {
        if (named.option == option)
            return named.name;
    }
    return {};
}

} // namespace CodexVerbs

Q_DECLARE_OPERATORS_FOR_FLAGS(CodexVerbs::Options)
