/*
 * Publishes one player's track and sends commands to it. Signals from MediaPlayers lead to
 * follow(), which picks the player, cleans up its texts and emits changed() if something differs.
 * Requests go through run(), which holds m_busy across the asynchronous call, then lets
 * applyOutcome() set the error, the refusal flag and the stored grant. Code after an await must
 * allow for the controller having been destroyed meanwhile.
 */
#include "system/MusicController.h"

#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>

#include <vector>

namespace {

const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// Spaces and tabs only: a line break inside a title is the player's business.
QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool tooSlow(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

// Turns an empty text into none, so a player that reports an empty title looks the same as one
// that reports no title.
std::optional<QString> present(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

MusicController::MusicController(Defaults& defaults, MediaPlayers& players, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_players(players) {
    connect(&m_players, &MediaPlayers::playerAdded, this, &MusicController::playerAdded);
    connect(&m_players, &MediaPlayers::playerRemoved, this, &MusicController::follow);
    connect(&m_players, &MediaPlayers::playerReported, this, &MusicController::playerReported);
    // Publishes what MediaPlayers already knows, before any request. The read after it waits for a
    // stored grant, so a first start does not contact players unasked.
    follow();
    if (isMusicRunning() && Setting::musicAutomationGranted.value(m_defaults))
        fetchAndApply();
}

MusicController& MusicController::shared() {
    // The application object becomes the parent and will delete the controller, so it has to exist
    // before the first call.
    static auto* const controller =
        new MusicController(Defaults::standard(), MediaPlayers::shared(), QCoreApplication::instance());
    return *controller;
}

QString MusicController::shortTitle(const QString& name) {
    if (name.isEmpty())
        return name;
    QString text = name;
    if (const qsizetype dash = text.indexOf(QStringLiteral(" - ")); dash >= 0)
        text = text.left(dash);
    text = trimmedBlanks(text);
    // Each pass shortens the text, so the loop ends. "Song (Live) [Remix] - 2011" is first cut to
    // "Song (Live) [Remix]", then to "Song (Live)", then to "Song". A title such as "(Intro)"
    // stays, because nothing stands before its bracket.
    while (text.endsWith(QLatin1Char(')')) || text.endsWith(QLatin1Char(']'))) {
        const QChar opening = text.endsWith(QLatin1Char(')')) ? QLatin1Char('(') : QLatin1Char('[');
        const qsizetype at = text.lastIndexOf(opening);
        if (at < 0)
            break;
        const QString before = trimmedBlanks(text.left(at));
        if (before.isEmpty())
            break;
        text = before;
    }
    text = trimmedBlanks(text);
    return text.isEmpty() ? name : text;
}

QString MusicController::withoutFeatured(const QString& artist) {
    // The leading space belongs to the marker: "Taft." contains "ft." but is not cut. " ft." is
    // looked for only when " feat." does not occur.
    qsizetype at = artist.indexOf(QStringLiteral(" feat."), 0, Qt::CaseInsensitive);
    if (at < 0)
        at = artist.indexOf(QStringLiteral(" ft."), 0, Qt::CaseInsensitive);
    if (at < 0)
        return artist;
    const QString before = trimmedBlanks(artist.left(at));
    return before.isEmpty() ? artist : before;
}

std::optional<QString> MusicController::followed() const {
    const QStringList players = m_players.players();
    // The outer loop ranks the statuses and the inner one walks from the back of the list, where
    // the newest player stands. With A paused, B playing and C paused the result is B; once B
    // stops, it is C.
    for (const QString& status : {QStringLiteral("Playing"), QStringLiteral("Paused")}) {
        for (qsizetype i = players.size() - 1; i >= 0; --i) {
            if (m_players.state(players.at(i)).playbackStatus == status)
                return players.at(i);
        }
    }
    if (players.isEmpty())
        return std::nullopt;
    return players.constLast();
}

QString MusicController::playerName() const {
    const std::optional<QString> player = followed();
    const QString identity = player ? m_players.state(*player).identity : QString();
    return identity.isEmpty() ? tx("音乐播放器").displayString() : identity;
}

bool MusicController::isMusicRunning() const {
    return !m_players.players().isEmpty();
}

void MusicController::follow() {
    const std::optional<QString> player = followed();
    // Without a player the default state is used, which clears the track and the playing flag.
    const MediaPlayerState state = player ? m_players.state(*player) : MediaPlayerState();
    const std::optional<QString> title = state.title ? present(shortTitle(*state.title)) : std::nullopt;
    const std::optional<QString> artist =
        state.artist ? present(withoutFeatured(*state.artist)) : std::nullopt;
    const std::optional<QString> album = state.album ? present(*state.album) : std::nullopt;
    const bool playing = state.playbackStatus == QLatin1String("Playing");
    // Players may report often; comparing first spares listeners a changed() when nothing they see
    // is different.
    if (title == m_title && artist == m_artist && album == m_album && playing == m_playing)
        return;
    m_title = title;
    m_artist = artist;
    m_album = album;
    m_playing = playing;
    emit changed();
}

void MusicController::playerAdded() {
    follow();
    if (Setting::musicAutomationGranted.value(m_defaults))
        fetchAndApply();
}

void MusicController::playerReported(const QString& player) {
    // What the followed player says of itself clears an earlier failure.
    if (followed() == player)
        setError(std::nullopt);
    follow();
}

void MusicController::setError(std::optional<QString> error) {
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit changed();
}

void MusicController::fetchAndApply() {
    if (!isMusicRunning()) {
        // Clears the last track before the error is set, so the message does not stand beside a
        // track from a player that is gone.
        follow();
        setError(tx("{0} 未运行。", playerName()).displayString());
        return;
    }
    run(Request::Status);
}

void MusicController::requestAutomation() {
    fetchAndApply();
}

void MusicController::playPause() {
    if (isMusicRunning())
        run(Request::PlayPause);
}

void MusicController::nextTrack() {
    if (isMusicRunning())
        run(Request::Next);
}

void MusicController::previousTrack() {
    if (isMusicRunning())
        run(Request::Previous);
}

QCoro::Task<MediaPlayers::CallError> MusicController::readAll() {
    const QStringList players = m_players.players();
    // Chosen before the first await, because the followed player may change while the reads are
    // under way.
    const std::optional<QString> first = followed();
    std::vector<QCoro::Task<MediaPlayers::CallError>> reads;
    // A QCoro task starts running when it is created, so all the reads are under way before the
    // first is awaited, and a slow player does not delay the start of the others.
    for (const QString& player : players)
        reads.push_back(m_players.readStatus(player));
    bool anyRead = false;
    MediaPlayers::CallError failure;
    for (qsizetype i = 0; i < qsizetype(reads.size()); ++i) {
        const MediaPlayers::CallError error = co_await reads[size_t(i)];
        anyRead = anyRead || !error;
        // The followed player's failure says most; another's stands when it has none.
        if (error && (!failure || players.at(i) == first))
            failure = error;
    }
    // One successful read is enough for the whole request to count as a success.
    co_return anyRead ? std::nullopt : failure;
}

QCoro::Task<void> MusicController::run(Request request) {
    if (m_busy)
        co_return; // one request at a time: this one is dropped
    const std::optional<QString> player = followed();
    if (!player)
        co_return;
    // Set before the first await, so a request arriving during the call finds it and is dropped.
    // The signal lets the interface disable its buttons.
    m_busy = true;
    emit changed();
    // The controller can be destroyed while the call is pending. The guarded pointer then reads
    // null, and the coroutine ends below without touching a member.
    QPointer<MusicController> self(this);
    MediaPlayers* players = &m_players;
    MediaPlayers::CallError error;
    switch (request) {
    case Request::Status:
        error = co_await readAll();
        break;
    case Request::PlayPause:
        error = co_await players->send(*player, MediaPlayers::Command::PlayPause);
        break;
    case Request::Next:
        error = co_await players->send(*player, MediaPlayers::Command::Next);
        break;
    case Request::Previous:
        error = co_await players->send(*player, MediaPlayers::Command::Previous);
        break;
    }
    if (!self)
        co_return;
    applyOutcome(error);
    follow();
    // Cleared after the outcome and the track are in place. A request made from a changed()
    // handler during those two steps is therefore still dropped, and the last signal announces
    // that the controller is free.
    m_busy = false;
    emit changed();
}

void MusicController::applyOutcome(const MediaPlayers::CallError& error) {
    if (!error) {
        Setting::musicAutomationGranted.set(true, m_defaults);
        // Set ahead of setError(), whose signal makes listeners read this flag too. Only a success
        // clears it: after a time-out or another error, both the flag and the stored grant stay as
        // they were.
        m_denied = false;
        setError(std::nullopt);
        return;
    }
    qCInfo(lcApp) << "Music request failed:" << *error;
    if (*error == kAccessDenied) {
        Setting::musicAutomationGranted.set(false, m_defaults);
        m_denied = true;
        setError(tx("尚未允许 Marlune 控制 {0}；请确认系统权限。", playerName()).displayString());
    } else if (tooSlow(*error)) {
        setError(tx("{0} 未及时响应，请重试。", playerName()).displayString());
    } else {
        setError(tx("音乐操作失败（{0}）。", *error).displayString());
    }
}
