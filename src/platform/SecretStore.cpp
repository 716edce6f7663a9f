#include "platform/SecretStore.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename J> std::unique_ptr<J, JobDeleter> makeJob(const QString& service, const QString& key) {
    std::unique_ptr<J, JobDeleter> job(new J(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a file: without a secret service the call fails
    job->setKey(key);
    return job;
}

// Waits for the job's end and maps its error onto the three outcomes.
QCoro::Task<SecretStore::Result> finish(QKeychain::Job* job) {
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    SecretStore::Result result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = SecretStore::Result::Status::Ok;
        break;
    case QKeychain::EntryNotFound:
        result.status = SecretStore::Result::Status::NotFound;
        break;
    default:
        result.status = SecretStore::Result::Status::Failed;
        result.errorText = job->errorString();
        break;
    }
    co_return result;
}

} // namespace

SecretStore& SecretStore::shared() {
    static KeychainSecretStore store;
    return store;
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::read(QString service, QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    Result result = co_await finish(job.get());
    if (result.ok())
        result.data = job->binaryData();
    co_return result;
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::write(QString service, QString key, QByteArray data) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service, key);
    job->setBinaryData(data);
    co_return co_await finish(job.get());
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::remove(QString service, QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    co_return co_await finish(job.get());
}
