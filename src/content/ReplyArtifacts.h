#pragma once

#include "codex/CodexRecords.h"
#include "content/ReplyMarkdown.h"
#include "content/ReplyResource.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One tile of a turn's artifact list. Only three shapes occur: resource and change (a changed file),
// resource alone (a linked target or a turn image), block alone (a code block or a table of the answer).
struct ReplyArtifact {
    std::optional<ReplyResource> resource;
    std::optional<CodexArtifactChange> change;
    std::optional<ReplyMarkdown::Block> block;

    ReplyResource::Kind kind() const;
    QString id() const;
    QString title() const;
    QString symbol() const;
    QString label() const;
    QString detail() const;

    bool operator==(const ReplyArtifact&) const = default;
};

// What the artifact list of one turn is built from; the task reply reader assembles it.
struct ReplyArtifactInput {
    QString owner; // "<reader's preview UUID>:<thread id>:<turn id>", handed on with the list
    QString cwd;
    QString text; // the answer's markdown
    QStringList images;
    QList<CodexArtifactChange> changes;

    bool operator==(const ReplyArtifactInput&) const = default;

    // Changed files, linked targets, turn images, then the answer's code blocks and tables; identical images
    // under different names once. Reads and hashes image files: call off the main thread. Empty when
    // cancelled.
    QList<ReplyArtifact> artifacts(const ReplyMarkdown::Cancelled& cancelled = {}) const;
};
