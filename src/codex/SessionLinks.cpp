/*
 * Loads the session labels once on a pool thread, checks the file as a whole and hands the outcome
 * over to the object's own thread, where the members are set and the signals sent. The constructor
 * starts the read, and parse() accepts a list entirely or not at all. Until loaded() is true,
 * label() finds nothing for any thread, so an early caller has to wait for loadedChanged().
 */
#include "codex/SessionLinks.h"

#include "l10n/Graphemes.h"
#include "l10n/Localization.h"
#include "platform/AtomicFile.h"
#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Three outcomes: not present (no file, no error), present with links, and present without links,
// which becomes the error.
struct ReadOutcome {
    bool present = false;
    std::optional<QList<SessionLink>> links;
};

ReadOutcome readLinks(const QString& path) {
    ReadOutcome outcome;
    const QFileInfo info(path);
    // exists() follows a symbolic link and is false for a dangling one; the second test makes that
    // count as a present but unusable file instead of a missing one.
    if (!info.exists() && !info.isSymLink())
        return outcome;
    outcome.present = true;
    // Only a plain file is read: a pipe or device could block the reader or never end.
    if (!info.isFile())
        return outcome;
    QByteArray bytes;
    if (!readFileBounded(path, SessionLinks::kMaxFileBytes, &bytes))
        return outcome;
    outcome.links = SessionLinks::parse(bytes);
    return outcome;
}

} // namespace

SessionLinks::SessionLinks(QString directory, QObject* parent)
    : QObject(parent), m_file(directory + QStringLiteral("/session-links.json")) {
    m_reader.setMaxThreadCount(1);
    // The error is kept as a text to render, so a language switch re-renders it.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, [this] {
        if (m_error)
            emit errorChanged();
    });
    // The worker gets its own copy of the path and touches no member but through the queued call.
    const QString path = m_file;
    // The destructor waits for the reader, so `this` outlives the task; the queued call lands on the main
    // thread.
    (void)QtConcurrent::run(&m_reader, [this, path] {
        ReadOutcome outcome = readLinks(path);
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                if (outcome.present && outcome.links) {
                    m_entries = *outcome.links;
                    // A file holding [] is valid: it changes nothing, so only loadedChanged()
                    // follows.
                    if (!m_entries.isEmpty())
                        emit entriesChanged();
                } else if (outcome.present) {
                    qCWarning(lcCodex) << "The session links file" << m_file
                                       << "cannot be trusted; it is ignored and kept as it is";
                    m_error = tx("会话关联读取失败，原文件已保留。");
                    emit errorChanged();
                }
                // Set last on each path, so a listener to loadedChanged() already sees the final
                // entries or error.
                m_loaded = true;
                emit loadedChanged();
            },
            Qt::QueuedConnection);
    });
}

SessionLinks::~SessionLinks() {
    m_reader.waitForDone();
}

SessionLinks& SessionLinks::shared() {
    // Created on the first call, which must come after the application object exists for it to
    // become the parent.
    static SessionLinks* instance = new SessionLinks(dataFolderPath(), QCoreApplication::instance());
    return *instance;
}

std::optional<QString> SessionLinks::label(const QString& threadId) const {
    for (const SessionLink& link : m_entries) {
        if (link.id == threadId)
            return link.label;
    }
    return std::nullopt;
}

std::optional<QList<SessionLink>> SessionLinks::parse(const QByteArray& bytes) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // The top level must be an array; an empty one gives an empty list, which differs from no
    // list.
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<SessionLink> links;
    QSet<QString> seen;
    for (const QJsonValue& item : document.array()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject object = item.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue label = object.value(QStringLiteral("label"));
        if (!id.isString() || !label.isString())
            return std::nullopt;
        links.append(SessionLink{id.toString(), label.toString()});
    }
    for (const SessionLink& link : links) {
        if (seen.contains(link.id))
            return std::nullopt;
        seen.insert(link.id);
    }
    for (const SessionLink& link : links) {
        // The length is counted in graphemes, so an emoji built from several code units counts
        // once; 60 pass and 61 reject the whole file.
        if (!isStrictUuid(link.id) || link.label.isEmpty() || graphemeCount(link.label) > kMaxLabelCharacters)
            return std::nullopt;
    }
    return links;
}
