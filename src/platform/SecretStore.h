#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

// Secrets kept by the desktop's secret service, one item per service and key. Every call is asynchronous
// and never falls back to a file: without a secret service a call fails.
class SecretStore {
public:
    struct Result {
        enum class Status { Ok, NotFound, Failed };
        Status status = Status::Failed;
        QByteArray data;   // the item's data, for a read that found it
        QString errorText; // the backend's reason for a failure (developer text; never holds the secret)

        bool ok() const { return status == Status::Ok; }
    };

    virtual ~SecretStore() = default;

    // Ok with the data, NotFound when there is no such item, Failed otherwise.
    virtual QCoro::Task<Result> read(QString service, QString key) = 0;
    // Creates or replaces the item: Ok or Failed.
    virtual QCoro::Task<Result> write(QString service, QString key, QByteArray data) = 0;
    // Ok when removed, NotFound when there was none, Failed otherwise.
    virtual QCoro::Task<Result> remove(QString service, QString key) = 0;

    // The app's store: the Secret Service through qtkeychain.
    static SecretStore& shared();
};

// The qtkeychain backend (Secret Service on Linux), with its insecure file fallback off.
class KeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<Result> read(QString service, QString key) override;
    QCoro::Task<Result> write(QString service, QString key, QByteArray data) override;
    QCoro::Task<Result> remove(QString service, QString key) override;
};
