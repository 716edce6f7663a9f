/*
 * Runs the update sessions of an installed copy: fetches the feed, compares its build with the
 * running one, then either shows the update through the driver or handles it without a window. A
 * session opens in beginSession, passes through runSession and, when there is something to show,
 * present, and closes in endSession, which reports the cycle to the delegate. Both routes use
 * stage to verify, download and unpack on m_files, and leave the result in m_staged. At exit,
 * installOnExit must run before relaunchAfterExit, which depends on its outcome. The longer
 * coroutines hold a QPointer to this, since the object may be gone when they resume.
 */
#include "update/SignedArchiveUpdates.h"

#include "platform/ArchiveReader.h"
#include "platform/ChildProcess.h"
#include "platform/Defaults.h"
#include "platform/FileDescriptor.h"
#include "platform/HttpExchange.h"
#include "platform/HttpRedirects.h"
#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/SignatureVerifier.h"
#include "platform/codecs/CodecsModule.h"
#include "update/ArchiveDownload.h"
#include "update/ArchiveUnpacker.h"
#include "update/UpdateHost.h"
#include "update/UpdateSettings.h"
#include "update/UpdateUserDriver.h"

#include <QCoreApplication>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#include <unistd.h>

namespace {

using Outcome = Result<void, UpdateError>;
using Kind = HttpExchange::Failure::Kind;

using Hop = HttpRedirects::Failure::Kind;

// Shared by hopRule's refusal and hopFailure's missing address, so both read the same in the log.
constexpr auto kOffOrigin = "an address other than HTTPS on the feed's origin";

// The developer text of a failure on the way to an answer.
QString hopFailure(const HttpRedirects::Failure& failure) {
    switch (failure.kind) {
    case Hop::Exchange:
        return failure.exchange.detail;
    case Hop::Refused:
        return failure.detail;
    case Hop::NoLocation: // no next address is no address on the feed's origin
        return QString(kOffOrigin);
    case Hop::TooMany:
    case Hop::OutOfTime:
        break;
    }
    return QStringLiteral("too many redirects");
}

// Every address, the first one too: HTTPS on the feed's own host.
HttpRedirects::Rule hopRule(const QUrl& feed) {
    HttpRedirects::Rule rule;
    rule.most = SignedArchiveUpdates::kMaxRedirects;
    // The feed is captured by value because the rule outlives this call's reference. A QString
    // result refuses the address, a QUrl lets the request go on to it.
    rule.address = [feed](const QUrl& url, int) -> Result<QUrl, QString> {
        if (!UpdateFeedEntry::onFeedOrigin(url, feed))
            return QString(kOffOrigin);
        return url;
    };
    return rule;
}

// Common to the feed and the archive, which differ in deadline and body limit. Each caller gives a
// body over maxBody its own meaning, so neither treats it as a plain network failure.
HttpExchange::Request getRequest(const QUrl& url, const std::optional<QSslConfiguration>& tls,
                                 std::chrono::milliseconds deadline, qint64 maxBody) {
    HttpExchange::Request request;
    request.method = "GET";
    request.url = url;
    request.headers.append({"User-Agent", "Marlune/" + QCoreApplication::applicationVersion().toLatin1()});
    request.tls = tls;
    request.deadline = deadline;
    request.maxBodyBytes = maxBody;
    return request;
}

} // namespace

SignedArchiveUpdates::Options SignedArchiveUpdates::Options::forThisCopy() {
    Options options;
    options.root = UpdateLayout::defaultRoot();
    options.feed = QUrl(QStringLiteral(MARLUNE_UPDATE_FEED), QUrl::StrictMode);
    // A malformed key aborts the decoding instead of losing its bad characters, and ends up empty.
    // An empty key makes updatesThisCopy false, so such a build never checks.
    const auto key = QByteArray::fromBase64Encoding(QByteArrayLiteral(MARLUNE_UPDATE_PUBLIC_KEY),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    options.publicKey = key ? *key : QByteArray();
    options.running = UpdateLayout(options.root).runningRelease(QCoreApplication::applicationFilePath());
    options.fallbackVersion = QStringLiteral(MARLUNE_VERSION);
    return options;
}

SignedArchiveUpdates::SignedArchiveUpdates(Options options, Defaults& defaults, UpdateUserDriver& driver,
                                           UpdateHost& host, const SignatureVerifier& verifier,
                                           QObject* parent)
    : UpdateEngine(parent), m_options(std::move(options)), m_layout(m_options.root), m_defaults(defaults),
      m_driver(driver), m_host(host), m_verifier(verifier) {
    // One thread makes the jobs run in the order they were queued: the tidying queued at the start
    // ends before a later session creates its staging archive.
    m_files.setMaxThreadCount(1);
}

SignedArchiveUpdates::~SignedArchiveUpdates() {
    // Blocks until the queued jobs have ended. The verifying job holds a bare pointer to the
    // verifier, and the others work on the layout's folders.
    m_files.waitForDone();
}

bool SignedArchiveUpdates::updatesThisCopy() const {
    return m_options.running && m_options.feed.isValid() && !m_options.feed.host().isEmpty() &&
           !m_options.publicKey.isEmpty();
}

// A copy outside the layout still has a version to show, but runningBuild has no fallback and
// gives none.
std::optional<QString> SignedArchiveUpdates::runningVersion() const {
    if (m_options.running)
        return m_options.running->version;
    return m_options.fallbackVersion.isEmpty() ? std::nullopt
                                               : std::optional<QString>(m_options.fallbackVersion);
}

std::optional<QString> SignedArchiveUpdates::runningBuild() const {
    return m_options.running ? std::optional<QString>(QString::number(m_options.running->build))
                             : std::nullopt;
}

bool SignedArchiveUpdates::canCheckForUpdates() const {
    return m_canCheck;
}

void SignedArchiveUpdates::setCanCheck() {
    // Derived from m_started, m_session and, through updatesThisCopy, m_options.running. Whoever
    // changes one of these must call this afterwards, or the published value goes stale.
    const bool canCheck = m_started && updatesThisCopy() && !m_session;
    if (canCheck == m_canCheck)
        return;
    // Stored before the signal, so a listener that asks canCheckForUpdates gets the new value.
    m_canCheck = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

bool SignedArchiveUpdates::automaticallyDownloadsUpdates() const {
    return Setting::updateAutoDownload.value(m_defaults);
}

void SignedArchiveUpdates::setAutomaticallyDownloadsUpdates(bool automatically) {
    // The setting lives in Defaults with no copy here. Comparing first keeps the signal to real
    // changes, so two sides that mirror each other's value do not loop.
    if (automatically == automaticallyDownloadsUpdates())
        return;
    Setting::updateAutoDownload.set(automatically, m_defaults);
    emit automaticallyDownloadsUpdatesChanged(automatically);
}

bool SignedArchiveUpdates::filesIdle() const {
    return m_files.activeThreadCount() == 0;
}

void SignedArchiveUpdates::startUpdater() {
    if (m_started)
        return;
    m_started = true;
    if (updatesThisCopy())
        tidy();
    // tidy has only run up to its first co_await by now. If it later finds that the manifest does
    // not match, it calls setCanCheck again and checks become unavailable.
    setCanCheck();
}

QCoro::Task<void> SignedArchiveUpdates::tidy() {
    QPointer<SignedArchiveUpdates> self(this);
    struct Tidied {
        bool running = false; // the running folder's manifest names it
        std::optional<UpdateRelease> newest;
    };
    // Named futures throughout: GCC 12 mishandles temporaries with captures inside a co_await expression.
    PoolJob<Tidied> work(m_files, [layout = m_layout, running = *m_options.running] {
        // Runs on the pool with copies of the layout and the release, not with this. A manifest
        // that does not match returns before layout.tidy, so the folders are left as they are.
        if (UpdateRelease::readManifest(layout.versionFolder(running)) != running)
            return Tidied{};
        return Tidied{true, layout.tidy(running)};
    });
    const Tidied tidied = co_await work;
    if (!self)
        co_return;
    if (!tidied.running) {
        qCWarning(lcUpdate) << "The running copy's release.json does not name it: no updates";
        // Without a running release updatesThisCopy is false, so setCanCheck withdraws the checks.
        // runningVersion drops to the fallback and runningBuild to none.
        m_options.running.reset();
        setCanCheck();
    } else if (tidied.newest && !m_staged && m_delegate) {
        // Verified and unpacked in an earlier run, then not installed: it waits for this run's quit.
        m_staged = tidied.newest;
        // The notes come with a feed entry, and no feed has been read here, so they stay empty.
        const FoundUpdate update{m_staged->version, QString::number(m_staged->build), {}};
        // The same order as in a session: the delegate hears that the update is unpacked, then
        // gets the offer to install it.
        m_delegate->didExtractUpdate(update);
        offerAtQuit(update);
    }
    // Written with this-> because the local variable tidied hides the signal of that name. It is
    // emitted whether or not the manifest matched.
    emit this->tidied();
}

void SignedArchiveUpdates::checkForUpdates() {
    // Tested before m_canCheck, which is false during a session: the other way round, a second
    // request by the user would do nothing instead of bringing the open window forward.
    if (m_session) {
        activate();
        return;
    }
    if (!m_canCheck || !m_delegate)
        return;
    beginSession(UpdateCheckKind::UserInitiated);
    runSession(UpdateCheckKind::UserInitiated);
}

void SignedArchiveUpdates::checkForUpdatesInBackground() {
    // During a session m_canCheck is false, so a background check is dropped without any callback
    // to the delegate.
    if (!m_canCheck || !m_delegate)
        return;
    beginSession(UpdateCheckKind::Background);
    runSession(UpdateCheckKind::Background);
}

void SignedArchiveUpdates::beginSession(UpdateCheckKind kind) {
    m_session = true;
    // Kept for installAndRelaunch, which may end a postponed session long after runSession has
    // returned and has no kind of its own.
    m_sessionKind = kind;
    setCanCheck();
}

// Callers make sure that m_delegate is set. With shown false, an error reaches only the log and
// the delegate; with shown true, the user gets a message as well. Finding no update is an ordinary
// result and is not logged as a warning.
void SignedArchiveUpdates::endSession(UpdateCheckKind kind, std::optional<UpdateError> error, bool shown) {
    if (error && error->code != UpdateError::NoUpdate)
        qCWarning(lcUpdate) << "Update failed:" << error->code << error->detail;
    if (shown) {
        if (error) {
            // Comes before the message, so the delegate can clear the screen for the window.
            m_delegate->willShowModalAlert();
            m_driver.showMessage(error->code == UpdateError::NoUpdate ? tx("稳定渠道暂无可安装的新版本")
                                                                      : error->userText());
        }
        m_delegate->willFinishUpdateSession();
    }
    // The session is closed and availability published before didFinishUpdateCycle, so a delegate
    // that starts another check from that callback is not turned away.
    m_session = false;
    setCanCheck();
    m_delegate->didFinishUpdateCycle(kind, error);
}

QCoro::Task<void> SignedArchiveUpdates::runSession(UpdateCheckKind kind) {
    QPointer<SignedArchiveUpdates> self(this);
    const bool user = kind == UpdateCheckKind::UserInitiated;
    if (user)
        m_driver.showChecking();
    const Result<UpdateFeedEntry, UpdateError> feed = co_await fetchFeed();
    // Both may have changed during the wait: the object can be destroyed, and setDelegate can take
    // the delegate away.
    if (!self || !m_delegate)
        co_return;
    if (!feed) {
        // The flag user also serves as shown: only a manual check has put up a window by this
        // point.
        endSession(kind, feed.error(), user);
        co_return;
    }
    const UpdateFeedEntry& entry = feed.value();
    // A background check passes over the build the user skipped; a manual one offers it again.
    const bool skipped =
        !user && Setting::updateSkippedBuild.value(m_defaults) == QString::number(entry.build);
    // With build 7 running, an entry of 6 or 7 is nothing newer and 8 goes on. If "8" was skipped,
    // a background check stops here too, but 9 passes, since only the exact build is compared.
    if (entry.build <= m_options.running->build || skipped) {
        const UpdateError none =
            UpdateError::make(UpdateError::NoUpdate, skipped ? QStringLiteral("the skipped build")
                                                             : QStringLiteral("nothing newer"));
        m_delegate->didNotFindUpdate(none);
        endSession(kind, none, user);
        co_return;
    }
    const FoundUpdate update{entry.version, QString::number(entry.build), entry.notes};
    m_delegate->didFindValidUpdate(update);
    // Quiet handling needs a background check, a delegate that supports reminders, and its refusal
    // to have the window shown now. A manual check stops at the first test and never asks the
    // delegate.
    const bool gentle = !user && m_delegate->supportsGentleScheduledUpdateReminders() &&
                        !m_delegate->shouldHandleShowingScheduledUpdate(update, false);
    if (!gentle) {
        // present ends the session itself, or leaves it open for a postponed installation, so
        // endSession must not follow here.
        co_await present(kind, entry, update);
        co_return;
    }
    // With automatic downloads off, or this release already staged, the session simply ends:
    // didFindValidUpdate has already told the delegate about the update.
    if (automaticallyDownloadsUpdates() && !isStaged(entry)) {
        const Outcome staged = co_await stage(entry, update);
        if (!self || !m_delegate)
            co_return;
        if (!staged) {
            endSession(kind, staged.error(), false);
            co_return;
        }
        offerAtQuit(update);
    }
    endSession(kind, std::nullopt, false);
}

QCoro::Task<void> SignedArchiveUpdates::present(UpdateCheckKind kind, UpdateFeedEntry entry,
                                                FoundUpdate update) {
    QPointer<SignedArchiveUpdates> self(this);
    // Fixed once, so the window, willHandleShowingUpdate and userDidMakeChoice all get the same
    // state. Whether to download is asked afresh after the answer.
    const UpdateState state{isStaged(entry) ? UpdateState::Downloaded : UpdateState::NotDownloaded};
    m_delegate->willHandleShowingUpdate(true, update, state);
    m_driver.showUpdate(update, state.stage == UpdateState::Downloaded);
    m_driver.activate();
    m_delegate->didReceiveUserAttention(update);
    // Control has not gone back to the event loop since showUpdate, so a click cannot arrive
    // before this wait begins.
    auto answer = qCoro(&m_driver, &UpdateUserDriver::chose);
    const UpdateChoice choice = co_await answer;
    if (!self || !m_delegate)
        co_return;
    m_delegate->userDidMakeChoice(choice, update, state);
    // Skip stores the build, which later background checks then pass over. Dismiss stores nothing,
    // so the next check offers the same update again.
    if (choice == UpdateChoice::Skip || choice == UpdateChoice::Dismiss) {
        if (choice == UpdateChoice::Skip)
            Setting::updateSkippedBuild.set(update.build, m_defaults);
        m_driver.close();
        endSession(kind, std::nullopt, true);
        co_return;
    }
    // Both remaining choices need the release unpacked. One staged by an earlier session or an
    // earlier run is used as it is.
    if (!isStaged(entry)) {
        const Outcome staged = co_await stage(entry, update);
        if (!self || !m_delegate)
            co_return;
        if (!staged) {
            endSession(kind, staged.error(), true);
            co_return;
        }
    }
    if (choice == UpdateChoice::InstallOnQuit) {
        offerAtQuit(update);
        m_driver.close();
        endSession(kind, std::nullopt, true);
        co_return;
    }
    m_driver.showStatus(tx("正在安装更新…"));
    // The delegate may keep this callback for a long time, so it holds a QPointer and does nothing
    // once the updater is gone.
    const auto resume = [self] {
        if (self)
            self->installAndRelaunch();
    };
    // Put off: the session stays open until the driver resumes it.
    if (m_delegate->shouldPostponeRelaunch(update, resume)) {
        // m_session stays true, so no new check can start until the callback runs. If the quit is
        // then refused, installAndRelaunch ends the session.
        m_driver.close();
        co_return;
    }
    installAndRelaunch();
}

// The release is already in m_staged, so installOnExit switches to it at exit whatever the
// delegate does. The callback only adds a way to install at once.
void SignedArchiveUpdates::offerAtQuit(const FoundUpdate& update) {
    QPointer<SignedArchiveUpdates> self(this);
    m_delegate->willInstallUpdateOnQuit(update, [self] {
        if (self)
            self->installAndRelaunch();
    });
}

void SignedArchiveUpdates::installAndRelaunch() {
    if (!m_staged)
        return;
    // Set before quit, because the whole shutdown may run inside that call and relaunchAfterExit
    // reads the flag.
    m_relaunch = true;
    m_driver.close();
    // The quit guard answers at once; when it agrees, the shutdown (and installOnExit) has run by now.
    m_host.quit();
    // installOnExit sets m_exiting, so false here means the quit was refused. m_relaunch is then
    // taken back: a later ordinary quit installs the release without opening the new copy.
    if (m_exiting)
        return;
    // Refused: the release stays staged for the next quit.
    m_relaunch = false;
    // The callback from offerAtQuit can arrive when no session is open, and then there is none to
    // end.
    if (m_session && m_delegate)
        endSession(m_sessionKind, std::nullopt, false);
}

bool SignedArchiveUpdates::isStaged(const UpdateFeedEntry& entry) const {
    // Version and build must both match: the same build published under another version counts as
    // not staged and is downloaded.
    return m_staged && m_staged->version == entry.version && m_staged->build == entry.build;
}

QCoro::Task<Result<UpdateFeedEntry, UpdateError>> SignedArchiveUpdates::fetchFeed() {
    const auto unreachable = [](const QString& detail) {
        return UpdateError::make(UpdateError::FeedUnreachable, detail);
    };
    HttpRedirects::Outcome outcome = co_await HttpRedirects::run(
        getRequest(m_options.feed, m_options.tls, m_options.feedDeadline, UpdateFeedEntry::kMaxFeedBytes),
        hopRule(m_options.feed));
    if (!outcome) {
        const HttpRedirects::Failure& failure = outcome.error();
        // An oversized feed did come from a server that answered, so it counts as malformed and
        // not as unreachable.
        if (failure.kind == Hop::Exchange && failure.exchange.kind == Kind::TooLarge)
            co_return UpdateError::make(UpdateError::FeedMalformed, QStringLiteral("the feed is too large"));
        co_return unreachable(hopFailure(failure));
    }
    // Only 200 is accepted; even another success status such as 204 counts as unreachable.
    if (outcome->response.status != 200)
        co_return unreachable(QStringLiteral("status %1").arg(outcome->response.status));
    co_return UpdateFeedEntry::parse(outcome->response.body, m_options.feed);
}

QCoro::Task<Outcome> SignedArchiveUpdates::download(QUrl url, qint64 size, ArchiveDownload* sink) {
    const auto failed = [](const QString& detail) {
        return UpdateError::make(UpdateError::DownloadFailed, detail);
    };
    // The signed size is the body limit, so a longer answer is cut off during the transfer instead
    // of filling the disk.
    HttpExchange::Request request = getRequest(url, m_options.tls, m_options.archiveDeadline, size);
    request.sink = sink;
    HttpRedirects::Outcome outcome = co_await HttpRedirects::run(std::move(request), hopRule(m_options.feed));
    if (!outcome) {
        const HttpRedirects::Failure& failure = outcome.error();
        // More than the signed size is not the signed archive.
        if (failure.kind == Hop::Exchange && failure.exchange.kind == Kind::TooLarge)
            co_return UpdateError::make(UpdateError::SignatureInvalid,
                                        QStringLiteral("the archive is larger than its signed size"));
        co_return failed(hopFailure(failure));
    }
    if (outcome->response.status != 200)
        co_return failed(QStringLiteral("status %1").arg(outcome->response.status));
    // Success means only that a 200 answer was received to its end. stage still compares the size
    // and hash.
    co_return Outcome();
}

QCoro::Task<Outcome> SignedArchiveUpdates::stage(UpdateFeedEntry entry, FoundUpdate update) {
    QPointer<SignedArchiveUpdates> self(this);
    // Before anything is fetched or written: the statement must carry the key's signature. Off the main thread:
    // the first check loads the library that verifies it.
    PoolJob<bool> verified(m_files, [entry, key = m_options.publicKey, verifier = &m_verifier] {
        // The job owns copies of the entry and the key. Only the verifier is shared, through a
        // pointer.
        return entry.verify(key, *verifier);
    });
    const bool signedByKey = co_await verified;
    // The error returned here is a placeholder: runSession and present test their own QPointer
    // first and do not read it.
    if (!self)
        co_return UpdateError::emptyResult();
    if (!signedByKey)
        co_return UpdateError::make(UpdateError::SignatureInvalid,
                                    QStringLiteral("the statement's signature"));
    m_delegate->willDownloadUpdate(update);
    const UpdateRelease release{entry.version, entry.build};
    const UpdateLayout layout = m_layout;
    PoolJob<Result<int, UpdateError>> created(
        m_files, [layout, release] { return layout.createStagingArchive(release); });
    const Result<int, UpdateError> fd = co_await created;
    if (!self) {
        if (fd)
            FileDescriptor(*fd).reset(); // the update is gone: nothing writes it
        co_return UpdateError::emptyResult();
    }
    if (!fd)
        co_return fd.error();
    // The sink lives in the coroutine's frame, so the pointer given to download stays valid across
    // the waits. It shares m_files with the other file work.
    ArchiveDownload sink(*fd, m_files);
    UpdateUserDriver* driver = &m_driver;
    // Connected for quiet downloads too: the driver decides whether there is a window to show the
    // progress in.
    connect(&sink, &ArchiveDownload::progressed, driver,
            [driver, size = entry.size](qint64 received) { driver->showProgress(received, size); });
    const Outcome fetched = co_await download(entry.archive, entry.size, &sink);
    if (!self)
        co_return UpdateError::emptyResult();
    // Awaited even after a failed transfer, so the sink is finished before staging is cleared.
    const Result<ArchiveDownload::Written, UpdateError> written = co_await sink.finish();
    if (!self)
        co_return UpdateError::emptyResult();
    // A write error takes precedence over a transfer error, and the size and hash are compared
    // only when both steps succeeded.
    std::optional<UpdateError> refused;
    if (!written)
        refused = written.error();
    else if (!fetched)
        refused = fetched.error();
    else if (written->bytes != entry.size || written->sha256 != entry.sha256)
        refused = UpdateError::make(UpdateError::SignatureInvalid,
                                    QStringLiteral("the archive's size or SHA-256 is not the signed one"));
    if (refused) {
        PoolJob<void> cleared(m_files, [layout] { layout.clearStaging(); });
        co_await cleared;
        // Only locals are used after the clearing, so this needs no check of self.
        co_return *refused;
    }
    m_delegate->didDownloadUpdate(update);
    m_driver.showStatus(tx("更新已下载，正在校验…"));
    PoolJob<Outcome> unpacking(m_files, [layout, release]() -> Outcome {
        const CodecsModule* codecs = CodecsModule::load();
        if (!codecs) {
            layout.clearStaging();
            return UpdateError::make(
                UpdateError::ArchiveInvalid,
                QStringLiteral("the archive reader (libmarlune-codecs.so) could not be loaded"));
        }
        // The reader gets no time limit, so a slow disk does not make a large archive fail.
        const std::unique_ptr<ArchiveReader> reader(
            codecs->archiveReader(ArchiveReader::Format::XzTar, QDeadlineTimer(QDeadlineTimer::Forever)));
        const Outcome done = ArchiveUnpacker(layout, *reader).unpack(layout.stagingArchive(release), release);
        // Cleared after success and failure alike: the archive is not needed again, and another
        // attempt downloads it afresh.
        layout.clearStaging();
        return done;
    });
    const Outcome unpacked = co_await unpacking;
    if (!self || !m_delegate)
        co_return UpdateError::emptyResult();
    if (!unpacked)
        co_return unpacked.error();
    // Set only once the whole archive is unpacked, so installOnExit cannot switch to a partial
    // release.
    m_staged = release;
    m_delegate->didExtractUpdate(update);
    co_return Outcome();
}

void SignedArchiveUpdates::activate() {
    m_driver.activate();
}

void SignedArchiveUpdates::installOnExit() {
    // Set even with nothing staged: installAndRelaunch reads it to learn that the exit went ahead.
    m_exiting = true;
    if (!m_staged)
        return;
    const Outcome switched = m_layout.switchCurrent(*m_staged);
    if (!switched) {
        qCWarning(lcUpdate) << "The update was not installed:" << switched.error().detail;
        // m_switched stays false, so relaunchAfterExit starts nothing after a failed switch.
        return;
    }
    m_switched = true;
    qCInfo(lcUpdate) << "Installed" << m_staged->folderName();
}

void SignedArchiveUpdates::relaunchAfterExit() {
    // An ordinary quit has m_switched without m_relaunch and stays closed. A requested relaunch
    // whose switch failed has m_relaunch alone and starts nothing either.
    if (!m_relaunch || !m_switched)
        return;
    ChildProcess::Options options;
    // Resolved through current, which by now points at the new release, and not through the path
    // of the running executable.
    options.program = m_layout.currentExecutable();
    options.input = ChildProcess::Stream::Null;
    options.output = ChildProcess::Stream::Null;
    QString error;
    if (!ChildProcess::startDetached(options, &error))
        qCWarning(lcUpdate) << "The new copy did not start:" << error;
}
