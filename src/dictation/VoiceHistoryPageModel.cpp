/*
 * Keeps a filtered copy of the dictation history and serves it as two-line rows. A change of the
 * store, the interface language or the query ends in reload(), which rebuilds the copy inside a
 * model reset. Lookups by row and by id read that same copy, so row numbers and entry pointers
 * hold only until the next reload.
 */
#include "dictation/VoiceHistoryPageModel.h"

#include "l10n/Localization.h"

namespace {

// A row shows the start of its text; the whole text is the page's to show.
constexpr int kRowChars = 160;

// Takes the polished text when there is one, else the transcript. simplified() turns line breaks
// and runs of spaces into single spaces, so the text adds just one line to the row; 200 characters
// become the first 160 and the ellipsis.
QString rowText(const VoiceHistory& entry) {
    QString text = entry.result.value_or(entry.raw).simplified();
    if (text.size() > kRowChars)
        text = text.left(kRowChars) + QStringLiteral("…");
    return text;
}

} // namespace

VoiceHistoryPageModel::VoiceHistoryPageModel(VoiceLocal& local, QObject* parent)
    : QAbstractListModel(parent), m_local(local) {
    connect(&m_local, &VoiceLocal::historyChanged, this, &VoiceHistoryPageModel::reload);
    // The language decides which entries a date query matches, not only how dates and the draft
    // label read, so the filter has to run again.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &VoiceHistoryPageModel::reload);
    reload();
}

void VoiceHistoryPageModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    reload();
}

bool VoiceHistoryPageModel::matches(const VoiceHistory& entry, const QString& query) {
    if (query.isEmpty())
        return true;
    if (entry.raw.contains(query, Qt::CaseInsensitive))
        return true;
    if (entry.result && entry.result->contains(query, Qt::CaseInsensitive))
        return true;
    return searchDate(entry).contains(query, Qt::CaseSensitive);
}

QDateTime VoiceHistoryPageModel::time(const VoiceHistory& entry) {
    // The sum is in seconds since the Unix epoch and keeps its fraction: 10.5 becomes 10500 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64((entry.at + VoiceHistory::kReferenceEpoch) * 1000.0));
}

QString VoiceHistoryPageModel::searchDate(const VoiceHistory& entry) {
    return L10n::date(time(entry), L10n::DateStyle::Medium, L10n::DateStyle::Short);
}

QString VoiceHistoryPageModel::rowDate(const VoiceHistory& entry) {
    const QLocale locale = L10n::locale();
    const QDateTime local = time(entry).toLocalTime();
    // Chinese writes month and day with their characters; other languages take the abbreviated month name.
    const QString day =
        locale.language() == QLocale::Chinese ? QStringLiteral("M月d日") : QStringLiteral("MMM d");
    return locale.toString(local.date(), day) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

bool VoiceHistoryPageModel::isDraft(const VoiceHistory& entry) {
    return entry.state == VoiceHistory::State::Draft || entry.state == VoiceHistory::State::Recording;
}

const VoiceHistory* VoiceHistoryPageModel::entry(int row) const {
    return row >= 0 && row < m_shown.size() ? &m_shown[row] : nullptr;
}

// Gives -1 for an entry the search has filtered out; entry() turns that into null, so the two can
// be chained without a check.
int VoiceHistoryPageModel::rowOf(const QUuid& id) const {
    for (int i = 0; i < m_shown.size(); ++i)
        if (m_shown[i].id == id)
            return i;
    return -1;
}

int VoiceHistoryPageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant VoiceHistoryPageModel::data(const QModelIndex& index, int role) const {
    const VoiceHistory* shown = entry(index.row());
    if (!shown || index.parent().isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        QString line = rowDate(*shown);
        if (isDraft(*shown))
            line += QStringLiteral("  ") + tx("草稿").displayString();
        return line + QLatin1Char('\n') + rowText(*shown);
    }
    case Qt::ToolTipRole:
        return searchDate(*shown);
    case IdRole:
        return shown->id;
    default:
        return {};
    }
}

void VoiceHistoryPageModel::reload() {
    // The reset has to open before the list is emptied, so that views drop their indexes first. A
    // selection does not survive it; an entry is found again by its id through rowOf().
    beginResetModel();
    m_shown.clear();
    const QList<VoiceHistory> history = m_local.history();
    for (const VoiceHistory& item : history)
        if (matches(item, m_query))
            m_shown.append(item);
    endResetModel();
}
