#pragma once

#include "platform/MediaPlayers.h"

#include <QHash>

#include <QCoroSignal>

// Media players as a test sets them up: their states, the state a status read finds, the error each call answers,
// and the calls made. With hold set, calls wait until release().
class FakeMediaPlayers final : public MediaPlayers {
    Q_OBJECT
public:
    QStringList players() const override { return order; }
    MediaPlayerState state(const QString& player) const override { return states.value(player); }

    QCoro::Task<CallError> readStatus(QString player) override {
        ++reads;
        if (hold)
            co_await qCoro(this, &FakeMediaPlayers::released);
        const CallError error = errors.value(player);
        if (!error && found.contains(player) && states.contains(player))
            states[player] = found.value(player);
        co_return error;
    }
    QCoro::Task<CallError> send(QString player, Command command) override {
        sent << QStringLiteral("%1 %2").arg(player).arg(int(command));
        if (hold)
            co_await qCoro(this, &FakeMediaPlayers::released);
        co_return errors.value(player);
    }

    void add(const QString& player, MediaPlayerState state = {}) {
        order << player;
        states.insert(player, state);
        emit playerAdded(player);
    }
    void remove(const QString& player) {
        order.removeAll(player);
        states.remove(player);
        emit playerRemoved(player);
    }
    void report(const QString& player, const MediaPlayerState& state) {
        states.insert(player, state);
        emit playerReported(player);
    }
    void release() { emit released(); }

    QStringList order;
    QHash<QString, MediaPlayerState> states;
    QHash<QString, MediaPlayerState> found; // what a status read finds
    QHash<QString, CallError> errors;
    bool hold = false;
    int reads = 0;
    QStringList sent;

signals:
    void released();
};
