#pragma once

#include "fakes/TestPaths.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <utility>

// The accessible tree of this process as another process (an assistive technology) reads it over AT-SPI,
// through tests/island/atspi_tree.cpp.
namespace atspitree {

struct Node {
    int depth = 0;
    QString role;
    QString name;
    QString description;
    bool showing = false;
    // The names of its actions (localized ones too, where they differ).
    QStringList actions;
};

inline QString unescaped(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        out += next == QLatin1Char('t') ? QChar('\t') : next == QLatin1Char('n') ? QChar('\n') : next;
    }
    return out;
}

inline QList<Node> parse(const QByteArray& output) {
    QList<Node> nodes;
    for (const QByteArray& line : output.split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (fields.size() < 5)
            continue;
        QStringList actions;
        for (const QString& action : fields.mid(5))
            actions << unescaped(action);
        nodes << Node{fields[0].toInt(),
                      fields[1],
                      unescaped(fields[2]),
                      unescaped(fields[3]),
                      fields[4] == QLatin1String("1"),
                      actions};
    }
    return nodes;
}

// Runs the reader on this process with more arguments: its exit code (-1 when it did not end) and output.
inline std::pair<int, QByteArray> run(const QStringList& more) {
    QStringList arguments{QString::number(QCoreApplication::applicationPid())};
    arguments << more;
    QProcess reader;
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reader, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    reader.start(testpaths::testBinDir(u"/atspi-tree"), arguments);
    // This thread answers the reader's questions: wait in an event loop that runs them as they come (a
    // polling wait sleeps between its rounds, and every object costs the reader several questions).
    if (reader.state() != QProcess::NotRunning)
        loop.exec();
    if (reader.state() != QProcess::NotRunning) {
        reader.kill();
        reader.waitForFinished();
        return {-1, {}};
    }
    if (reader.exitStatus() != QProcess::NormalExit)
        return {-1, {}};
    return {reader.exitCode(), reader.readAllStandardOutput()};
}

// Empty until the application has registered on the accessibility bus. With a window name, only the
// top-level windows of that name are read beyond their own node.
inline QList<Node> read(const QString& window = QString()) {
    const auto [code, output] = run(window.isEmpty() ? QStringList() : QStringList{window});
    return code == 0 ? parse(output) : QList<Node>();
}

// Does the action (its name or localized name) of the first object of that name in the window, as a screen
// reader does; whether it was done.
inline bool doAction(const QString& window, const QString& name, const QString& action) {
    return run({window, QStringLiteral("--do"), name, action}).first == 0;
}

// One line per node, indented by depth: for failure messages.
inline QString dump(const QList<Node>& tree) {
    QStringList lines;
    for (const Node& node : tree)
        lines << QString(node.depth, QLatin1Char(' ')) + node.role + QLatin1Char('|') + node.name +
                     (node.actions.isEmpty() ? QString()
                                             : QLatin1Char(' ') + node.actions.join(QLatin1Char(','))) +
                     (node.showing ? QString() : QStringLiteral(" (hidden)"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace atspitree
