#pragma once

#include "speech/VoiceLocal.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>

// The history page's list: the store's entries, newest first as the store keeps them, that match the search
// text. A row reads as its date line and the start of its text; the page shows the whole entry.
class VoiceHistoryPageModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1 };

    explicit VoiceHistoryPageModel(VoiceLocal& local, QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);

    // Listed when the query is empty, when the transcript or the polished text holds it in any letter case, or
    // when the date text (with the year) holds it exactly. Nothing is trimmed: spaces are a real query.
    static bool matches(const VoiceHistory& entry, const QString& query);
    static QDateTime time(const VoiceHistory& entry);
    // The date a search matches: medium date and short time in the interface language.
    static QString searchDate(const VoiceHistory& entry);
    // The date a row shows: month, day and time in the interface language, no year.
    static QString rowDate(const VoiceHistory& entry);
    // "草稿" belongs to entries whose dictation never finished.
    static bool isDraft(const VoiceHistory& entry);

    // The listed entries; null outside them.
    const VoiceHistory* entry(int row) const;
    int rowOf(const QUuid& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void reload();

    VoiceLocal& m_local;
    QString m_query;
    QList<VoiceHistory> m_shown;
};
