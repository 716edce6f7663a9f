/*
 * Builds the error values for the Codex link and names their kinds. The factories for a cancelled
 * call, a decoding fault and a bridge failure record all go through make, which fills an empty
 * description with the kind's name. Text for a view is read through errorDescription, which
 * prefers the attached failure record over the description.
 */
#include "codex/CodexError.h"

CodexError CodexError::make(Kind kind, QString description) {
    CodexError e;
    e.kind = kind;
    // make(Kind::Decoding) with no text, for example, yields the description "decoding".
    e.description = description.isEmpty() ? codexErrorKindName(kind) : std::move(description);
    return e;
}

CodexError CodexError::cancelled() {
    return make(Kind::Cancelled, QStringLiteral("the call was cancelled"));
}

CodexError CodexError::decoding(QString description) {
    return make(Kind::Decoding, std::move(description));
}

CodexError CodexError::fromChatReadFailure(CodexChatReadFailure failure) {
    // The text is formatted while failure still holds its strings; it is moved into the error
    // afterwards.
    CodexError e =
        make(Kind::ChatReadFailure,
             QStringLiteral("bridge failure record: stage %1, reason %2").arg(failure.stage, failure.reason));
    e.chatReadFailure = std::move(failure);
    return e;
}

QString CodexError::errorDescription() const {
    // Both conditions count: make(Kind::ChatReadFailure) alone sets the kind without a record, and
    // then the description is used.
    if (kind == Kind::ChatReadFailure && chatReadFailure)
        return chatReadFailure->errorDescription();
    return description;
}

QString codexErrorKindName(CodexError::Kind kind) {
    switch (kind) {
    case CodexError::Kind::Cancelled:
        return QStringLiteral("cancelled");
    case CodexError::Kind::FileNoSuchFile:
        return QStringLiteral("fileNoSuchFile");
    case CodexError::Kind::FileReadUnknown:
        return QStringLiteral("fileReadUnknown");
    case CodexError::Kind::FileReadCorruptFile:
        return QStringLiteral("fileReadCorruptFile");
    case CodexError::Kind::ValidationMissingMandatoryProperty:
        return QStringLiteral("validationMissingMandatoryProperty");
    case CodexError::Kind::ResponseTooLarge:
        return QStringLiteral("responseTooLarge");
    case CodexError::Kind::Indexing:
        return QStringLiteral("indexing");
    case CodexError::Kind::Unindexable:
        return QStringLiteral("unindexable");
    case CodexError::Kind::ChatReadFailure:
        return QStringLiteral("chatReadFailure");
    case CodexError::Kind::LaunchFailed:
        return QStringLiteral("launchFailed");
    case CodexError::Kind::InputWriteFailed:
        return QStringLiteral("inputWriteFailed");
    case CodexError::Kind::Decoding:
        return QStringLiteral("decoding");
    }
    // Reached only by a value outside the enumerators listed above.
    return QStringLiteral("unknown");
}
