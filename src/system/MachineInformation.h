#pragma once

#include "platform/SystemInformation.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

// The readiness page's machine rows and its copied report: this application's version and build time, the
// system, the model, the processor and the memory, and the installed Codex CLI's version. Nothing that
// identifies the machine or its user (host or user name, machine id, serial number, home path) is ever in them.
class MachineInformation {
public:
    struct Row {
        QString label; // shown as it is (already in the interface language)
        QString value;
        bool operator==(const Row&) const = default;
    };
    // What the installed CLI reports: the text shown, and its version when it could be read.
    struct Installed {
        QString display;
        std::optional<QString> version;
    };

    static constexpr qint64 kMaxVersionOutput = 4096;
    static constexpr int kVersionTimeoutMs = 2000;

    // The six rows, in order: "Marlune", "构建时间", "Linux", "机型", "CPU", "内存".
    static QList<Row> rows(const SystemInformation::Facts& facts, const QString& currentVersion);
    // Whole gibibytes, rounded down: "16 GB".
    static QString memoryText(qint64 bytes);
    // When this build was made (set by the build); none when it does not say.
    static std::optional<QString> buildStamp();

    // `<cli> --version`, off the main thread and bounded; none: no CLI ("未安装").
    static QCoro::Task<Installed> installedVersion(std::optional<QString> cli);
    // What the CLI printed; ran false when it did not run and exit 0 in time.
    static Installed fromVersionOutput(bool ran, const QByteArray& output);

    // "Codex: <installed>" and one "label: value" line per row, joined by line feeds, none at the end.
    static QString report(const QString& installed, const QList<Row>& rows);
};
