/*
 * Answers secret reads, writes and removals from an in-memory hash and counts the calls. A held
 * read suspends until released is emitted; failReads and the hash are consulted after that wait,
 * so a test can change the outcome meanwhile.
 */
#include "fakes/FakeSecretStore.h"

#include <QPointer>
#include <qcoro/qcorosignal.h>

QCoro::Task<SecretStore::Result> FakeSecretStore::read(QString service, QString key) {
    QPointer<FakeSecretStore> self(this);
    ++reads;
    if (holdReads)
        co_await qCoro(this, &FakeSecretStore::released);
    Result result;
    // The store may be destroyed while the read is suspended, so no member may be touched before
    // this check.
    if (!self)
        co_return result;
    ++answeredReads;
    if (failReads) {
        result.errorText = QStringLiteral("the fake store refused the read");
        co_return result;
    }
    const auto it = m_items.constFind(service + QLatin1Char('/') + key);
    result.status = it == m_items.constEnd() ? Result::Status::NotFound : Result::Status::Ok;
    if (it != m_items.constEnd())
        result.data = *it;
    co_return result;
}

QCoro::Task<SecretStore::Result> FakeSecretStore::write(QString service, QString key, QByteArray data) {
    ++writes;
    put(service, key, data);
    Result result;
    result.status = Result::Status::Ok;
    co_return result;
}

QCoro::Task<SecretStore::Result> FakeSecretStore::remove(QString service, QString key) {
    ++removes;
    Result result;
    if (failRemoves) {
        result.errorText = QStringLiteral("the fake store refused the removal");
        co_return result;
    }
    // Removing the same key twice gives Ok, then NotFound.
    result.status =
        m_items.remove(service + QLatin1Char('/') + key) ? Result::Status::Ok : Result::Status::NotFound;
    co_return result;
}
