/*
 * Collects the facts a user can read or copy about the machine, and asks the installed CLI for its
 * version. rows() only formats facts it is given, while installedVersion() starts a process on a
 * worker thread and passes the result to fromVersionOutput(). report() then joins that display
 * text and the rows into plain text. Facts that cannot be found are replaced by a translated text,
 * so a row keeps its place.
 */
#include "system/MachineInformation.h"

#include "l10n/Localization.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace {

constexpr qint64 kGibibyte = 1'073'741'824;

// Without the macro, or with an empty one, there is no stamp, and rows() shows the unknown text
// instead.
std::optional<QString> compiledStamp() {
#ifdef MARLUNE_BUILD_DATE
    const QString stamp = QStringLiteral(MARLUNE_BUILD_DATE);
    if (!stamp.isEmpty())
        return stamp;
#endif
    return std::nullopt;
}

// What the CLI printed; none when it did not run and exit 0 in time within the output's bound.
std::optional<QByteArray> runVersion(const QString& cli) {
    ChildProcess::Options options;
    options.program = cli;
    options.arguments = QStringList{QStringLiteral("--version")};
    options.workingDirectory = QDir::homePath();
    ChildProcess child;
    const ChildProcess::RunResult run =
        child.run(options, std::nullopt, std::chrono::milliseconds(MachineInformation::kVersionTimeoutMs),
                  MachineInformation::kMaxVersionOutput);
    if (!run.started || run.timedOut || run.outputTooLarge || !run.exit.exitedWith(0))
        return std::nullopt;
    return run.output;
}

} // namespace

QString MachineInformation::memoryText(qint64 bytes) {
    // Negative sizes count as zero. The division drops the remainder, so one byte less than 16 GiB
    // gives "15 GB".
    return QString::number(std::max<qint64>(bytes, 0) / kGibibyte) + QStringLiteral(" GB");
}

std::optional<QString> MachineInformation::buildStamp() {
    return compiledStamp();
}

QList<MachineInformation::Row> MachineInformation::rows(const SystemInformation::Facts& facts,
                                                        const QString& currentVersion) {
    const QString unknown = tx("未知").displayString();
    QString system = facts.systemName.isEmpty() ? unknown : facts.systemName;
    // The kernel release is optional: without it the row ends after the system name, with no
    // dangling separator.
    if (!facts.kernelRelease.isEmpty())
        system += QStringLiteral(" · ") + facts.kernelRelease;
    return {
        {QStringLiteral("Marlune"), currentVersion},
        {tx("构建时间").displayString(), buildStamp().value_or(unknown)},
        {QStringLiteral("Linux"), system},
        {tx("机型").displayString(), facts.model.value_or(unknown)},
        {QStringLiteral("CPU"),
         tx("{0} · {1} 核", facts.processor.value_or(unknown), facts.onlineProcessors).displayString()},
        {tx("内存").displayString(), memoryText(facts.memoryBytes)},
    };
}

MachineInformation::Installed MachineInformation::fromVersionOutput(bool ran, const QByteArray& output) {
    // The pattern must cover the whole trimmed output: "codex-cli 0.172.0" gives "0.172.0" for
    // both fields, while an additional line or a version of over 64 characters counts as
    // unreadable.
    static const QRegularExpression line(QStringLiteral("^codex-cli (\\S{1,64})$"));
    const QRegularExpressionMatch match =
        ran ? line.match(QString::fromUtf8(output).trimmed()) : QRegularExpressionMatch();
    if (!match.hasMatch())
        return {tx("无法读取").displayString(), std::nullopt};
    return {match.captured(1), match.captured(1)};
}

QCoro::Task<MachineInformation::Installed> MachineInformation::installedVersion(std::optional<QString> cli) {
    if (!cli)
        co_return Installed{tx("未安装").displayString(), std::nullopt};
    // The path is copied into the job, so the thread does not depend on this coroutine's
    // parameter.
    QFuture<std::optional<QByteArray>> job = QtConcurrent::run(runVersion, *cli);
    const std::optional<QByteArray> output = co_await job;
    // has_value() keeps a failed run apart from one that printed nothing, though both end as
    // unreadable.
    co_return fromVersionOutput(output.has_value(), output.value_or(QByteArray()));
}

QString MachineInformation::report(const QString& installed, const QList<Row>& rows) {
    QStringList lines{QStringLiteral("Codex: ") + installed};
    for (const Row& row : rows)
        lines << row.label + QStringLiteral(": ") + row.value;
    return lines.join(QLatin1Char('\n'));
}
