#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QObject>

// Secrets in memory. A test can make reads or removals fail, or hold reads until it releases them (the
// Secret Service answers asynchronously too).
class FakeSecretStore final : public QObject, public SecretStore {
    Q_OBJECT
public:
    QCoro::Task<Result> read(QString service, QString key) override;
    QCoro::Task<Result> write(QString service, QString key, QByteArray data) override;
    QCoro::Task<Result> remove(QString service, QString key) override;

    void put(const QString& service, const QString& key, const QByteArray& data) {
        m_items.insert(service + QLatin1Char('/') + key, data);
    }
    bool contains(const QString& service, const QString& key) const {
        return m_items.contains(service + QLatin1Char('/') + key);
    }
    // Lets every held read answer.
    void release() { emit released(); }

    bool failReads = false;
    bool failRemoves = false;
    bool holdReads = false;
    int reads = 0;
    int answeredReads = 0; // reads that have given their answer
    int writes = 0;
    int removes = 0;

signals:
    void released();

private:
    QHash<QString, QByteArray> m_items;
};
