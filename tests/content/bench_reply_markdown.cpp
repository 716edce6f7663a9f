// bench-reply-markdown: how long the answer model takes to build, run by hand on a release build:
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLUNE_TESTS=ON
//   cmake --build build/bench --target bench-reply-markdown && build/bench/tests/bin/bench-reply-markdown
//
// Prints, per input, the best and the median of several builds in milliseconds: a typical answer of 100 KB
// and of just under 1 MiB, and stress inputs of 1 MiB for the code-span scan. For comparison it also times
// the backtracking pattern the scan replaces on much smaller inputs.

#include "content/ReplyMarkdown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// One screen of a typical Codex answer: headings, prose with inline code and links, a list, a fence, a table,
// a citation.
QString typicalChunk(int n) {
    return QStringLiteral(
               "## Step %1: tidy the parser\n\n"
               "I changed `parseHeader()` in [src/parser.cpp](src/parser.cpp:120) so that **empty** lines no longer "
               "end the block early, and *kept* the old behaviour behind a flag. See "
               "::codex-file-citation{path=\"/work/p/docs/notes_%1.md\" line=3} for the details.\n\n"
               "1. Read the header once.\n"
               "2. Skip blank lines:\n"
               "   - leading ones\n"
               "   - trailing ones, unless `--strict` is set\n"
               "3. Report the line number on failure.\n\n"
               "```cpp\n"
               "for (const auto& line : lines) {\n"
               "    if (line.isEmpty())\n"
               "        continue;\n"
               "    parse(line);\n"
               "}\n"
               "```\n\n"
               "| case | before | after |\n"
               "|---|---|---|\n"
               "| empty | fails | passes |\n"
               "| tabs | passes | passes |\n\n"
               "> Note: the ~~old~~ flag is `legacy_blank_lines`.\n\n")
        .arg(n);
}

QString typical(qsizetype bytes) {
    QString text;
    for (int n = 0; text.toUtf8().size() + typicalChunk(n).toUtf8().size() <= bytes; ++n)
        text += typicalChunk(n);
    return text;
}

// Runs of backticks, each one shorter than the one before: a run's own length is never found again, so a
// backtracking matcher searches the rest of the text once for every length it gives back.
QString shrinkingRuns(qsizetype bytes) {
    int longest = 1;
    while (qsizetype(longest + 1) * (longest + 2) / 2 + longest + 1 <= bytes)
        ++longest;
    QString text;
    for (int length = longest; length >= 1; --length)
        text += QString(length, u'`') + u' ';
    return text;
}

struct Figures {
    double best = 0;
    double median = 0;
};

Figures time(int rounds, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return Figures{ms.front(), ms[ms.size() / 2]};
}

void model(const char* name, const QString& text) {
    std::size_t blocks = 0;
    const Figures f = time(7, [&] {
        const ReplyMarkdown m(text, QStringLiteral("/work/p"), {});
        blocks = std::size_t(m.blocks.size());
    });
    std::printf("%-44s %8lld bytes  %5zu blocks  best %8.2f ms  median %8.2f ms\n", name,
                static_cast<long long>(text.toUtf8().size()), blocks, f.best, f.median);
}

void backtrackingPattern(const char* name, const QString& text) {
    const QRegularExpression pattern(QStringLiteral("(`+)[\\s\\S]*?\\1|(~{3,})[\\s\\S]*?\\2"));
    int matches = 0;
    const Figures f = time(3, [&] {
        matches = 0;
        for (auto it = pattern.globalMatch(text); it.hasNext(); ++matches)
            it.next();
    });
    const Figures scan = time(3, [&] { ReplyMarkdown::contentReferences(text, true); });
    std::printf("%-28s %8lld bytes: pattern %10.2f ms (%d matches), scan %6.2f ms\n", name,
                static_cast<long long>(text.size()), f.median, matches, scan.median);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qsizetype limit = ReplyMarkdown::kMaxBytes;
    model("typical answer, 100 KB", typical(100 * 1000));
    model("typical answer, 1 MiB", typical(limit));
    model("stress: 1 MiB of backticks", QString(limit, u'`'));
    model("stress: shrinking backtick runs, 1 MiB", shrinkingRuns(limit));
    model("stress: 1 MiB of tildes", QString(limit, u'~'));
    model("stress: a backtick, then 1 MiB of text", u'`' + QString(limit - 1, u'a'));
    model("over the limit (notice only)", QString(limit + 1, u'`'));
    for (const qsizetype bytes : {4 * 1024, 16 * 1024, 64 * 1024}) {
        backtrackingPattern("backticks", QString(bytes, u'`'));
        backtrackingPattern("shrinking backtick runs", shrinkingRuns(bytes));
    }
    return 0;
}
