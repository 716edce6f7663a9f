/*
 * Keeps the list of MPRIS players on the bus, follows their property changes and sends them
 * commands. Names come from ListNames and NameOwnerChanged and go through add() and remove(),
 * which keep m_order, m_states and m_watches in step. A player's changes arrive through its
 * MprisPlayerWatch, are merged in m_reports and are applied together by takeReports() when the
 * zero-interval timer fires. readStatus() asks a player directly and writes its state without that
 * detour.
 */
#include "platform/dbus/MprisPlayers.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <utility>

#include <QCoroDBusPendingCall>

namespace {

const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBus = QStringLiteral("org.freedesktop.DBus");
// A bus name is at most 255 bytes; an error name longer than that is not one.
constexpr int kMaxErrorName = 255;

// A nested a{sv} arrives still marshalled; a value of the wrong type reads as empty.
QVariantMap asMap(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Takes off one layer of D-Bus variant, as the reply to Get has; a plain value passes through, so
// callers need not know which of the two they hold.
QVariant unwrap(QVariant value) {
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

QString bounded(QString text) {
    if (text.size() <= MediaPlayerState::kMaxTextLength)
        return text;
    // The cut counts UTF-16 units and can split a surrogate pair. A leading half left at the end
    // is dropped, so the result may be one unit shorter than the limit.
    text.truncate(MediaPlayerState::kMaxTextLength);
    if (text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// A missing value or one of another type gives nullopt, while an empty string remains a value.
std::optional<QString> text(const QVariant& value) {
    if (value.userType() != QMetaType::QString)
        return std::nullopt;
    return bounded(value.toString());
}

// xesam:artist is a list; some players send a single text.
std::optional<QString> firstText(const QVariant& value) {
    if (value.userType() == QMetaType::QStringList) {
        // Only the first artist is kept: [A, B] gives A, and an empty list gives nullopt.
        const QStringList list = value.toStringList();
        return list.isEmpty() ? std::nullopt : std::optional<QString>(bounded(list.first()));
    }
    return text(value);
}

// Nullopt means success. The error name comes from the other side, so an empty or overlong one is
// replaced by the generic failure name; an error therefore always has a usable name.
MediaPlayers::CallError errorOf(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage)
        return std::nullopt;
    QString name = reply.errorName();
    if (name.isEmpty() || name.size() > kMaxErrorName)
        name = QStringLiteral("org.freedesktop.DBus.Error.Failed");
    return name;
}

QString methodOf(MediaPlayers::Command command) {
    switch (command) {
    case MediaPlayers::Command::PlayPause:
        return QStringLiteral("PlayPause");
    case MediaPlayers::Command::Next:
        return QStringLiteral("Next");
    case MediaPlayers::Command::Previous:
        break;
    }
    return QStringLiteral("Previous");
}

} // namespace

// One player's PropertiesChanged, subscribed by the player's bus name (QtDBus connects a signal only to a slot
// taking D-Bus types, so this is a QObject of its own).
class MprisPlayerWatch : public QObject {
    Q_OBJECT
public:
    MprisPlayerWatch(QString player, QObject* parent) : QObject(parent), m_player(std::move(player)) {}
    const QString& player() const { return m_player; }

signals:
    void reported(const QString& player, const QString& interface, const QVariantMap& changed);

public slots:
    // The signal's arguments do not name the player, so the watch adds the name it was made for.
    // The list of invalidated properties is ignored.
    void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
        emit reported(m_player, interface, properties);
    }

private:
    QString m_player;
};

MprisPlayers::MprisPlayers(QDBusConnection bus, QObject* parent)
    : MediaPlayers(parent), m_bus(std::move(bus)) {
    // With an interval of 0 the timer fires on a coming pass of the event loop, so signals handled
    // before then are taken as one batch.
    m_takeReports.setSingleShot(true);
    m_takeReports.setInterval(0);
    connect(&m_takeReports, &QTimer::timeout, this, &MprisPlayers::takeReports);
    if (!m_bus.isConnected())
        return;
    // Subscribed before the names are listed, so a player that starts in between is not missed;
    // add() ignores a name that it already has.
    m_bus.connect(kBus, QStringLiteral("/org/freedesktop/DBus"), kBus, QStringLiteral("NameOwnerChanged"),
                  this, SLOT(nameOwnerChanged(QString, QString, QString)));
    listNames();
}

MprisPlayers::~MprisPlayers() {
    // Done here while m_bus still exists: the watches are children, deleted by the QObject base
    // only after the members are gone.
    for (MprisPlayerWatch* watch : std::as_const(m_watches))
        m_bus.disconnect(watch->player(), kPath, kProperties, QStringLiteral("PropertiesChanged"), watch,
                         SLOT(changed(QString, QVariantMap, QStringList)));
}

void MprisPlayers::listNames() {
    const QDBusMessage call = QDBusMessage::createMethodCall(kBus, QStringLiteral("/org/freedesktop/DBus"),
                                                             kBus, QStringLiteral("ListNames"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // On an error the list stays as it is; players that start later still come in through
        // NameOwnerChanged.
        if (reply.isError())
            return;
        for (const QString& name : reply.value()) {
            if (name.startsWith(kPrefix))
                add(name);
        }
    });
}

void MprisPlayers::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    if (!name.startsWith(kPrefix))
        return;
    // Another process took the name over: a player of its own.
    if (!oldOwner.isEmpty())
        remove(name);
    // An empty new owner means that the name is gone. When both owners are set, remove() has run
    // first, so listeners get playerRemoved and then playerAdded, and the new process starts with
    // a blank state.
    if (!newOwner.isEmpty())
        add(name);
}

void MprisPlayers::add(const QString& player) {
    if (m_states.contains(player))
        return;
    // The refused name itself is not stored, only the fact that there was one; remove() lists the
    // names again once there is room.
    if (m_order.size() >= kMaxPlayers) {
        m_refused = true;
        return;
    }
    auto* watch = new MprisPlayerWatch(player, this);
    connect(watch, &MprisPlayerWatch::reported, this, &MprisPlayers::reported);
    m_bus.connect(player, kPath, kProperties, QStringLiteral("PropertiesChanged"), watch,
                  SLOT(changed(QString, QVariantMap, QStringList)));
    m_watches.insert(player, watch);
    m_states.insert(player, MediaPlayerState());
    m_order.append(player);
    // Emitted last, when all the containers know the player, so a handler can already use it. The
    // state is still blank: nothing is read here, and readStatus() or a report fills it.
    emit playerAdded(player);
}

void MprisPlayers::remove(const QString& player) {
    if (!m_states.contains(player))
        return;
    if (MprisPlayerWatch* watch = m_watches.take(player)) {
        m_bus.disconnect(player, kPath, kProperties, QStringLiteral("PropertiesChanged"), watch,
                         SLOT(changed(QString, QVariantMap, QStringList)));
        watch->deleteLater();
    }
    m_states.remove(player);
    // Waiting reports go too; otherwise takeReports() could apply them to a new process that took
    // the same name.
    m_reports.remove(player);
    m_order.removeAll(player);
    emit playerRemoved(player);
    // A name refused for the bound may be followed now; NameOwnerChanged will not say it again.
    if (m_refused) {
        // Cleared before listing again; add() sets it once more if there are still more names than
        // places.
        m_refused = false;
        listNames();
    }
}

void MprisPlayers::reported(const QString& player, const QString& interface, const QVariantMap& changed) {
    if (interface != kPlayer || !m_states.contains(player))
        return;
    // The entry in m_reports is made only when one of the two keys is present, so a change of
    // Volume alone does not start the timer. Values merge by key: Playing followed by Paused
    // leaves Paused and keeps a Metadata that came with either.
    QVariantMap* pending = nullptr;
    for (const QString& key : {QStringLiteral("PlaybackStatus"), QStringLiteral("Metadata")}) {
        if (const auto value = changed.constFind(key); value != changed.cend()) {
            if (!pending)
                pending = &m_reports[player];
            pending->insert(key, *value);
        }
    }
    if (pending && !m_takeReports.isActive())
        m_takeReports.start();
}

void MprisPlayers::takeReports() {
    // The batch is taken out first, so reports that arrive while handlers run go into a new one.
    const QHash<QString, QVariantMap> reports = std::exchange(m_reports, {});
    // In the players' order, so that a report's handler sees every player as of this turn.
    for (const QString& player : m_order) {
        if (const auto changed = reports.constFind(player); changed != reports.cend())
            apply(m_states[player], *changed);
    }
    // A handler may delete this object or cause players to be removed. Hence the QPointer, the
    // loop over a copy of m_order and the second look in m_states.
    QPointer<MprisPlayers> self(this);
    for (const QString& player : QStringList(m_order)) {
        if (!self)
            return;
        if (reports.contains(player) && m_states.contains(player))
            emit playerReported(player);
    }
}

void MprisPlayers::apply(MediaPlayerState& state, const QVariantMap& properties) {
    if (const auto status = properties.constFind(QStringLiteral("PlaybackStatus"));
        status != properties.cend()) {
        // A status of the wrong type leaves the old one in place, whereas a track field of the
        // wrong type is cleared below.
        if (const std::optional<QString> value = text(unwrap(*status)))
            state.playbackStatus = *value;
    }
    const auto metadata = properties.constFind(QStringLiteral("Metadata"));
    if (metadata == properties.cend())
        return;
    // A new Metadata describes the whole track: what it leaves out is gone.
    const QVariantMap track = asMap(unwrap(*metadata));
    state.title = text(unwrap(track.value(QStringLiteral("xesam:title"))));
    state.artist = firstText(unwrap(track.value(QStringLiteral("xesam:artist"))));
    state.album = text(unwrap(track.value(QStringLiteral("xesam:album"))));
}

QCoro::Task<MediaPlayers::CallError> MprisPlayers::readStatus(QString player) {
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(player, kPath, kProperties, QStringLiteral("GetAll"));
    getAll << kPlayer;
    QDBusMessage getIdentity =
        QDBusMessage::createMethodCall(player, kPath, kProperties, QStringLiteral("Get"));
    getIdentity << kRoot << QStringLiteral("Identity");
    // Both calls are sent before the first wait, so their time limits run side by side instead of
    // adding up.
    QDBusPendingCall identityCall = m_bus.asyncCall(getIdentity, kCallTimeoutMs);
    QDBusPendingCall statusCall = m_bus.asyncCall(getAll, kCallTimeoutMs);
    QPointer<MprisPlayers> self(this);
    const QDBusMessage status = co_await statusCall;
    const QDBusMessage identity = co_await identityCall;
    if (!self)
        co_return std::nullopt;
    // Only the status reply decides the result; a failed identity read just leaves the identity as
    // it was. If the player was removed during the wait, nothing is written.
    const CallError error = errorOf(status);
    if (error || !m_states.contains(player))
        co_return error;
    // Looked up after the waits: a reference held across them could dangle when add() or remove()
    // changes the hash.
    MediaPlayerState& state = m_states[player];
    // The read is newer than what the player reported before it answered.
    m_reports.remove(player);
    if (!errorOf(identity) && !identity.arguments().isEmpty()) {
        if (const std::optional<QString> name = text(unwrap(identity.arguments().constFirst())))
            state.identity = *name;
    }
    if (!status.arguments().isEmpty())
        apply(state, asMap(status.arguments().constFirst()));
    // No playerReported is emitted for a read, and pending reports were dropped, so the caller has
    // to take up the new state when the task ends.
    co_return std::nullopt;
}

// Does not check that the player is being followed: the call goes out under the given name and a
// failure comes back as the error. No member is used after the wait, so no QPointer is needed.
QCoro::Task<MediaPlayers::CallError> MprisPlayers::send(QString player, Command command) {
    const QDBusMessage call = QDBusMessage::createMethodCall(player, kPath, kPlayer, methodOf(command));
    QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    co_return errorOf(reply);
}

#include "MprisPlayers.moc"
