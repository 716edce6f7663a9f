#pragma once

#include "l10n/Localization.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <optional>

// One user label for a Codex session.
struct SessionLink {
    QString id;
    QString label;
    bool operator==(const SessionLink&) const = default;
};

// The read-only list of session labels in "session-links.json" of the data folder. It is read once, off the
// main thread; a file that cannot be trusted is ignored whole and never touched.
class SessionLinks : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<SessionLink> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static constexpr int kMaxLabelCharacters = 60;

    explicit SessionLinks(QString directory, QObject* parent = nullptr);
    ~SessionLinks() override;

    static SessionLinks& shared();

    QList<SessionLink> entries() const { return m_entries; }
    const std::optional<LocalizedText>& error() const { return m_error; }
    // The error in the current interface language (empty without one).
    QString errorText() const { return m_error ? m_error->displayString() : QString(); }
    QString file() const { return m_file; }
    // The single read has finished (with or without labels).
    bool loaded() const { return m_loaded; }
    // The label of a thread, matched by exact id.
    std::optional<QString> label(const QString& threadId) const;

    // The whole check of a file's bytes: the list in file order, or none when anything is wrong.
    static std::optional<QList<SessionLink>> parse(const QByteArray& bytes);

signals:
    void entriesChanged();
    void errorChanged();
    void loadedChanged();

private:
    QString m_file;
    QList<SessionLink> m_entries;
    std::optional<LocalizedText> m_error;
    bool m_loaded = false;
    QThreadPool m_reader;
};
