#pragma once

#include "content/ReplyMarkdown.h"
#include "content/ReplyResource.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

// What the blocking part of a local load found: one kind of content, or a failure.
struct PreviewLocalRead {
    // Byte caps of a load: any local item, an image, a web page, a text or code file.
    static constexpr qint64 kItemLimit = 256LL * 1024 * 1024;
    static constexpr qint64 kImageLimit = 64LL * 1024 * 1024;
    static constexpr qint64 kWebLimit = 4LL * 1024 * 1024;
    static constexpr qint64 kTextLimit = 1024LL * 1024;
    // The longer side of a shown image.
    static constexpr int kImagePixels = 2000;

    enum class What { File, Image, Player, Html, Markdown };
    What what = What::File;
    std::optional<QString> error;
    QString info; // as far as it was set
    QImage image;
    QString text; // the web page, or the whole text of a markdown document shown first by its head
    std::optional<ReplyMarkdown> markdown;
    QString cwd;

    // Reads and decodes what the local item at url shows as kind; a set cancel ends a markdown parse early.
    // Blocking: off the main thread.
    static PreviewLocalRead read(const QUrl& url, ReplyResource::Kind kind,
                                 const std::shared_ptr<std::atomic<bool>>& cancel);
    // One block showing text as it stands (a file's text, a diff), never read as markdown.
    static ReplyMarkdown verbatim(const QString& text, bool code);
    // The failure of a read, a download or a timeout, as the preview shows it.
    static QString generalFailure();
};
