#pragma once

#include "l10n/Localization.h"

#include <QString>

// A failed update step: a domain and a code, as the update driver tells them apart, and a developer text for
// the log.
struct UpdateError {
    enum Code : int {
        FeedUnreachable = 1000,
        NoUpdate = 1001, // not a failure: the feed has nothing newer
        FeedMalformed = 1002,
        DownloadFailed = 2001,
        SignatureInvalid = 3001,
        ArchiveInvalid = 3002,
        StagingNotWritable = 4000,
        SwitchFailed = 4005,
        DiskFull = 4012,
    };

    QString domain;
    qint64 code = 0;
    QString detail;

    static const QString kDomain; // "app.marlune.update"
    static UpdateError make(Code code, QString detail) {
        return UpdateError{kDomain, code, std::move(detail)};
    }
    static UpdateError emptyResult() { return make(DownloadFailed, QStringLiteral("no result")); }

    // What the user is told of a failed cycle, by domain and code.
    LocalizedText userText() const;
};
