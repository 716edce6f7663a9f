#pragma once

#include "platform/codex/CodexVerbs.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <optional>

// One run of the bridge as the app asks for it and the bridge takes it: a row of the verb table, its operand
// (a thread's or a project's id, empty for a verb that takes none) and its options. The app hands it down to the
// runner, which writes the command line from it once (arguments(), then "--codex PATH"); the bridge reads its
// command line back into one (parse()). Kept reads are keyed by it. Header-only, QtCore only, as the table is.
struct CodexRequest {
    const CodexVerbs::Verb* verb = &CodexVerbs::kSnapshot;
    QString operand;
    CodexVerbs::Options options;

    CodexRequest() = default;
    // verb: a row of the table, which lives as long as the program.
    CodexRequest(const CodexVerbs::Verb& verb, QString operand = {}, CodexVerbs::Options options = {})
        : verb(&verb), operand(std::move(operand)), options(options) {}

    bool has(CodexVerbs::Option option) const { return options.testFlag(option); }
    // An operand exactly when the verb takes one, and only options the verb takes.
    bool wellFormed() const {
        return (verb->operand == CodexVerbs::Operand::None) == operand.isNull() &&
               (options & ~verb->options) == CodexVerbs::Options();
    }

    // The command line the bridge receives, before "--codex PATH": the verb (none for the snapshot), its operand,
    // its options in the table's order.
    QStringList arguments() const {
        QStringList arguments;
        if (!verb->name.isEmpty())
            arguments << QString(verb->name);
        if (verb->operand != CodexVerbs::Operand::None)
            arguments << operand;
        for (const CodexVerbs::OptionName& option : CodexVerbs::kOptions) {
            if (has(option.option))
                arguments << QString(option.name);
        }
        return arguments;
    }

    // A command line read back: the request and the Codex CLI's path, or why it is malformed. The verb first,
    // when there is one (else the snapshot), then its operand, taken as a value even when it begins with "-";
    // after it, in any order, the options its row names and "--codex PATH".
    struct Parsed;
    static Parsed parse(const QStringList& arguments);

    friend bool operator==(const CodexRequest& a, const CodexRequest& b) {
        return a.verb == b.verb && a.operand == b.operand && a.options == b.options;
    }
};

inline size_t qHash(const CodexRequest& request, size_t seed = 0) {
    return qHashMulti(seed, request.verb, request.operand, request.options.toInt());
}

struct CodexRequest::Parsed {
    std::optional<CodexRequest> request;
    QString codexPath; // after "--codex"
    QString error;     // "missing operand", "unknown argument …"
};

inline CodexRequest::Parsed CodexRequest::parse(const QStringList& arguments) {
    Parsed parsed;
    CodexRequest request;
    qsizetype i = 0;
    if (i < arguments.size()) {
        if (const CodexVerbs::Verb* named = CodexVerbs::find(arguments.at(i))) {
            request.verb = named;
            ++i;
            if (named->operand != CodexVerbs::Operand::None) {
                if (i >= arguments.size()) {
                    parsed.error = QStringLiteral("missing operand");
                    return parsed;
                }
                request.operand = arguments.at(i++);
            }
        }
    }
    for (; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        const std::optional<CodexVerbs::Option> option = CodexVerbs::findOption(word);
        if (word == CodexVerbs::kCodex && i + 1 < arguments.size()) {
            parsed.codexPath = arguments.at(++i);
        } else if (option && request.verb->options.testFlag(*option)) {
            request.options |= *option;
        } else {
            parsed.error = QStringLiteral("unknown argument ") + word;
            return parsed;
        }
    }
    parsed.request = std::move(request);
    return parsed;
}
