#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Facts about this machine that identify no one: the system's name and kernel release, the model, the
// processor, its online count and the memory. No host or user name, machine id, serial number or home path is
// read. Blocking file reads (bounded): call off the main thread.
class SystemInformation {
public:
    static constexpr int kMaxTextLength = 200;

    struct Facts {
        QString systemName;    // "Debian GNU/Linux 12 (bookworm)"
        QString kernelRelease; // "6.1.0-18-amd64"
        std::optional<QString> model;
        std::optional<QString> processor;
        int onlineProcessors = 0;
        qint64 memoryBytes = 0;
    };

    // root: where /proc and /sys are found ("/" for this machine; a fixture folder in tests).
    static Facts read(const QString& root = QStringLiteral("/"));
    // The first "model name" of a /proc/cpuinfo text.
    static std::optional<QString> processorName(const QByteArray& cpuinfo);
};
