#pragma once

#include "platform/Result.h"
#include "update/UpdateEngine.h"
#include "update/UpdateEngineDelegate.h"
#include "update/UpdateFeedEntry.h"
#include "update/UpdateLayout.h"
#include "update/UpdateRelease.h"

#include <QSslConfiguration>
#include <QThreadPool>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class ArchiveDownload;
class Defaults;
class SignatureVerifier;
class UpdateHost;
class UpdateUserDriver;

// The updater of an installed copy (see UpdateLayout): reads a JSON feed over HTTPS, checks the Ed25519
// signature of the feed's statement before anything is downloaded, streams the archive to staging while it
// is hashed, and unpacks it only when its size and SHA-256 are the signed ones. The new release becomes
// current in the last step of the application's exit, and the new copy starts once this one has let go of
// the reopen channel. Nothing is unpacked, moved or run before the signature verifies.
//
// Any other copy (a build tree, a distribution's package, a build without feed or key) never checks.
class SignedArchiveUpdates final : public UpdateEngine {
    Q_OBJECT
public:
    struct Options {
        QString root;                         // the layout's root
        std::optional<UpdateRelease> running; // none: not an installed copy
        QUrl feed;                            // https
        QByteArray publicKey;                 // raw Ed25519 key
        std::optional<QSslConfiguration> tls; // what https trusts; none: the system's
        std::chrono::milliseconds feedDeadline{30'000};
        std::chrono::milliseconds archiveDeadline{30 * 60'000};
        QString fallbackVersion; // shown for a copy that is not installed

        // This copy: the build's feed and key, the running executable's place.
        static Options forThisCopy();
    };
    static constexpr int kMaxRedirects = 5;

    SignedArchiveUpdates(Options options, Defaults& defaults, UpdateUserDriver& driver, UpdateHost& host,
                         const SignatureVerifier& verifier, QObject* parent = nullptr);
    ~SignedArchiveUpdates() override;

    void setDelegate(UpdateEngineDelegate* delegate) override { m_delegate = delegate; }
    void startUpdater() override;
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;
    bool sessionInProgress() const override { return m_session; }
    bool canCheckForUpdates() const override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool automatically) override;
    bool updatesThisCopy() const override;
    std::optional<QString> runningVersion() const override;
    std::optional<QString> runningBuild() const override;
    void activate() override;
    void installOnExit() override;
    void relaunchAfterExit() override;

    const UpdateLayout& layout() const { return m_layout; }
    // The release waiting to become current at exit.
    std::optional<UpdateRelease> staged() const { return m_staged; }
    // The files queue is idle (tests wait for the start's tidying).
    bool filesIdle() const;

signals:
    // The start's tidying has ended.
    void tidied();

private:
    using Outcome = Result<void, UpdateError>;

    QCoro::Task<void> tidy();
    QCoro::Task<void> runSession(UpdateCheckKind kind);
    QCoro::Task<void> present(UpdateCheckKind kind, UpdateFeedEntry entry, FoundUpdate update);
    QCoro::Task<Result<UpdateFeedEntry, UpdateError>> fetchFeed();
    QCoro::Task<Outcome> stage(UpdateFeedEntry entry, FoundUpdate update);
    QCoro::Task<Outcome> download(QUrl url, qint64 size, ArchiveDownload* sink);
    void beginSession(UpdateCheckKind kind);
    void endSession(UpdateCheckKind kind, std::optional<UpdateError> error, bool shown);
    void offerAtQuit(const FoundUpdate& update);
    void installAndRelaunch();
    bool isStaged(const UpdateFeedEntry& entry) const;
    void setCanCheck();

    Options m_options;
    UpdateLayout m_layout;
    Defaults& m_defaults;
    UpdateUserDriver& m_driver;
    UpdateHost& m_host;
    const SignatureVerifier& m_verifier;
    UpdateEngineDelegate* m_delegate = nullptr;
    QThreadPool m_files; // one thread: staging, unpacking and tidying, in order
    bool m_started = false;
    bool m_session = false;
    UpdateCheckKind m_sessionKind = UpdateCheckKind::Background;
    bool m_canCheck = false;
    std::optional<UpdateRelease> m_staged;
    bool m_relaunch = false; // the user asked for an installation with a relaunch
    bool m_exiting = false;  // the exit step ran
    bool m_switched = false; // current points at the staged release
};
