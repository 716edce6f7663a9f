/*
 * Joins session browsing and session creation into the one store the views bind to. The
 * constructor builds both parts as children and forwards their signals under the same names, while
 * the header's inline methods pass calls and reads straight to the part concerned. The store keeps
 * no copy of either part's state, so a view told of a change reads the current value from its
 * owner.
 */
#include "newchat/ChatBrowserState.h"

#include "codex/CodexObserver.h"
#include "platform/CodexLauncher.h"
#include "platform/Defaults.h"

#include <QCoreApplication>

// Both parts need the bridge. m_sessions is declared first and so initialised first: it is handed
// the bridge before the second initialiser moves it away. Swapping the two members would pass on a
// moved-from bridge.
ChatBrowserState::ChatBrowserState(Defaults& defaults, CodexBridge bridge, CodexLauncher& launcher,
                                   SessionsChanged sessionsChanged, QObject* parent)
    : QObject(parent), m_sessions(new SessionBrowsing(bridge, this)),
      m_submission(
          new ChatSubmission(defaults, std::move(bridge), launcher, std::move(sessionsChanged), this)) {
    // Each part's signal is this store's signal of the same name; changed() follows each of them.
    connect(m_sessions, &SessionBrowsing::projectsChanged, this, &ChatBrowserState::projectsChanged);
    connect(m_sessions, &SessionBrowsing::projectErrorChanged, this, &ChatBrowserState::projectErrorChanged);
    connect(m_sessions, &SessionBrowsing::loadingProjectsChanged, this,
            &ChatBrowserState::loadingProjectsChanged);
    connect(m_sessions, &SessionBrowsing::projectTasksChanged, this, &ChatBrowserState::projectTasksChanged);
    connect(m_sessions, &SessionBrowsing::cursorsChanged, this, &ChatBrowserState::cursorsChanged);
    connect(m_sessions, &SessionBrowsing::browsingChanged, this, &ChatBrowserState::browsingChanged);
    connect(m_sessions, &SessionBrowsing::browseErrorsChanged, this, &ChatBrowserState::browseErrorsChanged);
    connect(m_sessions, &SessionBrowsing::queriesChanged, this, &ChatBrowserState::queriesChanged);
    connect(m_sessions, &SessionBrowsing::changed, this, &ChatBrowserState::changed);
    connect(m_submission, &ChatSubmission::optionsChanged, this, &ChatBrowserState::optionsChanged);
    connect(m_submission, &ChatSubmission::draftsChanged, this, &ChatBrowserState::draftsChanged);
    connect(m_submission, &ChatSubmission::errorsChanged, this, &ChatBrowserState::errorsChanged);
    connect(m_submission, &ChatSubmission::receiptsChanged, this, &ChatBrowserState::receiptsChanged);
    connect(m_submission, &ChatSubmission::loadingChanged, this, &ChatBrowserState::loadingChanged);
    connect(m_submission, &ChatSubmission::submittingChanged, this, &ChatBrowserState::submittingChanged);
    connect(m_submission, &ChatSubmission::changed, this, &ChatBrowserState::changed);
}

ChatBrowserState& ChatBrowserState::shared() {
    // Built once, on the first call, and owned by the application object as its parent. That call
    // must come after QCoreApplication exists, and the reference must not be used once the
    // application is gone.
    static ChatBrowserState* instance = new ChatBrowserState(
        Defaults::standard(), CodexBridge{}, CodexLauncher::shared(),
        [] { CodexObserver::shared().refresh(); }, QCoreApplication::instance());
    return *instance;
}
