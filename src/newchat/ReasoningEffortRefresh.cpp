#include "newchat/ReasoningEffortControl.h"

#include "l10n/Localization.h"
#include "newchat/LinkedCancellation.h"
#include "platform/Clock.h"
#include "platform/Log.h"

QCoro::Task<void> ReasoningEffortControl::refresh(CodexCancellation caller) {
    if (m_reading || m_saving || m_preview)
        co_return;
    const quint64 generation = m_generation;
    const quint64 revision = m_revision;
    const QString thread = m_threadID;
    m_reading = true;
    m_loading = !m_settings;
    render();
    // While the catalogue is fresh the thread's state is enough; once it expires the full settings are read.
    const bool expired = Clock::shared().monotonic() >= m_catalogExpires;
    const std::optional<ReasoningSettings> previous = expired ? std::nullopt : m_settings;
    CodexResult<ReasoningSettings> read = CodexError::cancelled();
    {
        const LinkedCancellation cancellation{caller, m_lifetime, m_threadReads};
        QPointer<ReasoningEffortControl> self(this);
        read = co_await ReasoningSettings::read(m_bridge, thread, previous, cancellation.token());
        if (!self)
            co_return;
    }
    // A read of a thread the user has left: the markers belong to the new thread's reads.
    if (generation != m_generation)
        co_return;
    const bool cancelled = (caller && caller->isCancelled()) || (!read && read.error().isCancelled());
    if (read) {
        // Dropped when a change started meanwhile or the user is pointing at a level.
        if (!cancelled && revision == m_revision && !m_preview) {
            if (expired)
                m_catalogExpires = Clock::shared().monotonic() + kCatalogueSeconds;
            m_settings = *read;
            m_failure.reset();
        }
    } else if (!cancelled && revision == m_revision && !m_saving) {
        qCInfo(lcCodex).noquote() << "reasoning effort not read:" << codexErrorKindName(read.error().kind)
                                  << read.error().description;
        m_settings.reset();
        m_failure = tx("暂时无法同步，正在自动重连…");
    }
    m_reading = false;
    m_loading = false;
    render();
}

void ReasoningEffortControl::commit(const QString& effort) {
    // Only the shown thread's own settings may be changed.
    const bool refused = m_saving || m_loading || m_changesDisabled || !m_settings ||
                         m_settings->threadId != m_threadID ||
                         !m_settings->supportedEfforts.contains(effort) ||
                         m_settings->effectiveReasoningEffort == std::optional<QString>(effort);
    if (refused) {
        m_preview.reset();
        render();
        return;
    }
    ++m_revision;
    setSaving(true);
    m_preview = effort;
    m_failure.reset();
    render();
    (void)applyChange(*m_settings, effort);
}

QCoro::Task<void> ReasoningEffortControl::applyChange(ReasoningSettings settings, QString effort) {
    QPointer<ReasoningEffortControl> self(this);
    const CodexResult<ReasoningSettings> changed =
        co_await ReasoningSettings::update(m_bridge, settings, effort);
    if (!self)
        co_return;
    // The outcome of a change to a thread the user has left says nothing about the thread shown now.
    if (settings.threadId == m_threadID) {
        if (changed) {
            m_settings = *changed;
        } else {
            qCInfo(lcCodex).noquote()
                << "reasoning effort change unsettled:" << codexErrorKindName(changed.error().kind)
                << changed.error().description;
            // Forgotten, so the next refresh reads in full what the thread really runs with.
            m_settings.reset();
            m_failure = tx("修改结果待确认，正在自动同步…");
        }
        m_preview.reset();
    }
    setSaving(false);
    render();
}
