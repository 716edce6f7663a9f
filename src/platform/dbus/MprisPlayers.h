#pragma once

#include "platform/MediaPlayers.h"

#include <QDBusConnection>
#include <QHash>
#include <QTimer>
#include <QVariantMap>

class MprisPlayerWatch;

// The MPRIS players of a bus: every name "org.mpris.MediaPlayer2.*" (ListNames, then NameOwnerChanged). Each
// player's PropertiesChanged is subscribed by its own bus name, so the bus and QtDBus deliver only what that
// name's owner sends; anything else on the same path is never seen. A player's reports are gathered and taken
// once per turn of the event loop: one that floods the bus costs one state update and one playerReported per
// turn, not one per signal. Names beyond kMaxPlayers are listed again once a followed player goes.
class MprisPlayers final : public MediaPlayers {
    Q_OBJECT
public:
    explicit MprisPlayers(QDBusConnection bus, QObject* parent = nullptr);
    ~MprisPlayers() override;

    QStringList players() const override { return m_order; }
    MediaPlayerState state(const QString& player) const override { return m_states.value(player); }
    QCoro::Task<CallError> readStatus(QString player) override;
    QCoro::Task<CallError> send(QString player, Command command) override;

    // Takes what a player's Player interface reports (PlaybackStatus, Metadata) into state; other properties
    // and values of other types are left alone.
    static void apply(MediaPlayerState& state, const QVariantMap& properties);

private slots:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void listNames();
    void add(const QString& player);
    void remove(const QString& player);
    void reported(const QString& player, const QString& interface, const QVariantMap& changed);
    void takeReports();

    QDBusConnection m_bus;
    QStringList m_order;
    QHash<QString, MediaPlayerState> m_states;
    QHash<QString, MprisPlayerWatch*> m_watches;
    // What each player reported since the last turn, the later value of a property replacing the earlier.
    QHash<QString, QVariantMap> m_reports;
    QTimer m_takeReports;
    bool m_refused = false; // a player was not followed for the bound
};
