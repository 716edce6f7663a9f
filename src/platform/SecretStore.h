#pragma once

#include "platform/SharedBackend.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

// Secrets kept by the desktop's secret service, one item per service and key. Every call is asynchronous,
// never falls back to a file, and never asks the user anything: nothing is unlocked and no prompt is shown, so
// an item kept locked is reported as such and left alone. Without a secret service a call fails.
class SecretStore : public SharedBackend<SecretStore> {
public:
    struct Result {
        enum class Status {
            Ok,
            NotFound,
            Locked, // the item is there, but its keyring is locked
            Failed,
        };
        Status status = Status::Failed;
        QByteArray data;   // the item's data, for a read that found it
        QString errorText; // the backend's reason for a failure (developer text; never holds the secret)

        bool ok() const { return status == Status::Ok; }
    };

    virtual ~SecretStore() = default;

    // Ok with the data, NotFound when there is no such item, Locked when its keyring is locked, Failed
    // otherwise. A read never starts a secret service that is not running (one started so comes up locked): the
    // item counts as not found then.
    virtual QCoro::Task<Result> read(QString service, QString key) = 0;
    // Creates or replaces the item: Ok, Locked or Failed.
    virtual QCoro::Task<Result> write(QString service, QString key, QByteArray data) = 0;
    // Ok when removed, NotFound when there was none, Locked or Failed otherwise.
    virtual QCoro::Task<Result> remove(QString service, QString key) = 0;
};
