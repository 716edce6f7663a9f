#include "reply/TaskReplyView.h"

#include "codex/CodexObserver.h"
#include "codex/CodexTaskState.h"
#include "content/ResultPreview.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "reply/QuestionControlsView.h"
#include "reply/QuestionRecoveryView.h"
#include "reply/ReplyConfirmation.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyTextView.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskComposerRow.h"
#include "reply/TaskHeaderRow.h"
#include "reply/TaskHeaderWidgets.h"
#include "reply/TaskReadingArea.h"
#include "reply/TaskReplyReader.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

TaskReplyView::TaskReplyView(TaskPageArguments arguments, std::shared_ptr<TaskReplyReader> reader,
                             ReplyVoice& voice, Services services, TaskReplyViewTimers timers,
                             QWidget* parent)
    : QWidget(parent), m_arguments(std::move(arguments)), m_reader(std::move(reader)), m_voice(voice),
      m_services(services), m_questionDrafts(services.drafts.questionReplies()) {
    m_page = std::make_unique<TaskReplyPage>(
        m_arguments.task,
        TaskReplyPage::Services{m_services.drafts, m_questionDrafts, *m_reader, m_voice,
                                m_services.codex.connection(), m_services.codex.completions(),
                                m_services.codex, *this},
        std::move(timers.page));

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    // 1. The header row.
    m_header = new TaskHeaderRow(m_services.defaults, m_services.codex, this);
    m_column->addWidget(m_header);
    // 2 and 3. The notices.
    m_retrying = line(true);
    m_retrying->setObjectName(QStringLiteral("retrying-notice"));
    m_retrying->setText(
        tx("模型繁忙，等待 Codex 重试。无需重复发送，可回原会话查看倒计时。").displayString());
    m_column->addWidget(m_retrying);
    m_interruption = line(false);
    m_interruption->setObjectName(QStringLiteral("interruption-notice"));
    m_interruption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_column->addWidget(m_interruption);
    m_openError = line(true);
    m_openError->setObjectName(QStringLiteral("open-error"));
    m_column->addWidget(m_openError);
    // 4, the progress header, goes in here when Codex works. 5. The reading area.
    m_reading = new TaskReadingArea(
        {*m_page, m_reader, m_services.defaults, m_services.preview, m_services.pasteBoard}, this);
    m_reading->setObjectName(QStringLiteral("reading-area"));
    m_column->addWidget(m_reading);
    // 6, the question controls, go in here. 7 and 8. The question lines.
    m_questionError = line(true);
    m_questionError->setObjectName(QStringLiteral("question-error"));
    m_column->addWidget(m_questionError);
    m_questionStoreError = line(true);
    m_questionStoreError->setObjectName(QStringLiteral("question-store-error"));
    m_column->addWidget(m_questionStoreError);
    // 9, the pending question answer, goes in here. 10 to 12. The effort row, the attachments, the composer.
    m_composer = new TaskComposerRow({*m_page, m_services.drafts, m_questionDrafts, m_voice,
                                      m_services.codex.threadReads(), m_services.bridge,
                                      std::move(timers.effort), std::move(timers.hold)},
                                     this);
    m_column->addWidget(m_composer);
    // 13 to 16. The reply's lines.
    m_replyStoreError = line(true);
    m_replyStoreError->setObjectName(QStringLiteral("reply-store-error"));
    m_column->addWidget(m_replyStoreError);
    m_tooLong = line(true);
    m_tooLong->setObjectName(QStringLiteral("too-long-notice"));
    m_tooLong->setText(tx("回复太长，请分成几条发送。").displayString());
    m_column->addWidget(m_tooLong);
    m_sent = line(false);
    m_sent->setObjectName(QStringLiteral("sent-notice"));
    m_sent->setText(tx("已发送").displayString());
    m_column->addWidget(m_sent);
    m_delivery = line(true);
    m_delivery->setObjectName(QStringLiteral("delivery-line"));
    m_column->addWidget(m_delivery);
    m_column->addStretch(1);

    // Everything shown follows these.
    const auto follow = [this] { render(); };
    connect(m_page.get(), &TaskReplyPage::changed, this, follow);
    TaskReplyReader* read = m_reader.get();
    for (auto signal :
         {&TaskReplyReader::detailChanged, &TaskReplyReader::errorChanged, &TaskReplyReader::loadingChanged,
          &TaskReplyReader::progressChanged, &TaskReplyReader::progressErrorChanged})
        connect(read, signal, this, follow);
    for (ReplyDrafts* drafts : {&m_services.drafts, &m_questionDrafts}) {
        connect(drafts, &ReplyDrafts::entriesChanged, this, follow);
        connect(drafts, &ReplyDrafts::errorChanged, this, follow);
        connect(drafts, &ReplyDrafts::sendingChanged, this, follow);
    }
    connect(&m_services.codex.completions(), &CodexReminders::remindersChanged, this, follow);
    // What the page's reads learn beyond the snapshot's words reaches the other views through the observer.
    for (auto signal : {&TaskReplyReader::detailChanged, &TaskReplyReader::progressChanged,
                        &TaskReplyReader::progressErrorChanged})
        connect(read, signal, this, &TaskReplyView::noteTurnReading);
    connect(&m_services.codex, &CodexObserver::snapshotChanged, this, [this] {
        render();
        // The header follows the observer's word of the turn's end at once; the answer comes with a read now.
        // So does another turn, or another state, than the page last read: the page agrees with the rail and
        // the capsule within one poll.
        const TaskStatus::State shown = displayState();
        const bool observedEnd = shown != displayState(*m_reader) && TaskStatus::turnEnded(shown);
        if (m_page && (observedEnd || behindTheObserver()))
            m_page->pollNow();
    });
    connect(&m_services.codex.sessionOpener(), &CodexSessionOpener::errorChanged, this, follow);
    connect(&m_voice, &ReplyVoice::changed, this, follow);
    connect(&m_services.defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == Setting::largeIslandFont.key())
            render();
    });
    connect(m_reading, &TaskReadingArea::readingHeightChanged, this, [this] { updateGeometry(); });
    noteTurnReading();

    // The header row's actions. Each runs from a copy: what it changes re-renders the island, which hands
    // this page new arguments and so destroys the stored action while it runs.
    const auto runCopy = [](std::function<void()> action) {
        if (action)
            action();
    };
    connect(m_header, &TaskHeaderRow::back, this, [this, runCopy] { runCopy(m_arguments.back); });
    connect(m_header, &TaskHeaderRow::closeRequested, this, [this, runCopy] { runCopy(m_arguments.close); });
    connect(m_header, &TaskHeaderRow::toggleWidth, this,
            [this, runCopy] { runCopy(m_arguments.toggleWidth); });
    connect(m_header, &TaskHeaderRow::refresh, this, &TaskReplyView::refresh);
    connect(m_header, &TaskHeaderRow::openInCodex, this,
            [this] { m_services.codex.sessionOpener().open(m_arguments.task); });
    connect(m_header, &TaskHeaderRow::renamed, this, &TaskReplyView::renamed);
    render();
}

TaskReplyView::~TaskReplyView() {
    // The page's disappearance reaches the preview through this host: it must go while the host is whole.
    // What it changes on the way (the reader stops) renders nothing any more.
    m_rendering = true;
    m_page.reset();
}

QLabel* TaskReplyView::line(bool orange) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("orange", orange);
    label->hide();
    return label;
}

void TaskReplyView::setArguments(const TaskPageArguments& arguments) {
    if (arguments.task.id != m_arguments.task.id)
        return;
    m_arguments = arguments;
    render();
}

// --- Derived values ---------------------------------------------------------------------------------------

TaskStatus::State TaskReplyView::displayState(const TaskReplyReader& reader) {
    using State = TaskStatus::State;
    if (reader.error() || reader.progressError())
        return State::Error;
    const std::optional<CodexProgress>& progress = reader.progress();
    // Codex's own files alone, without its background server, confirm no state: the rows show such a one as
    // unknown, and so does the page.
    if (!progress || progress->syncState)
        return State::Unknown;
    const CodexTaskState state = progress->state.parsed();
    if (state == CodexTaskState::Waiting && reader.questions().isEmpty())
        return State::Unknown;
    if (state == CodexTaskState::Interrupted && reader.turnFailure())
        return State::Failed;
    return TaskStatus::of(state);
}

TaskStatus::State TaskReplyView::displayState(const TaskReplyReader& reader, const CodexTask* observed,
                                              TaskStatus::State observedShown) {
    using State = TaskStatus::State;
    const State own = displayState(reader);
    // A failed read is the page's own to name; any other state follows the rows' rule where the observer knows
    // the thread, so the page never names a state the rail beside it does not.
    if (own == State::Error || !observed)
        return own;
    if (observedShown == State::Unknown)
        return State::Unknown;
    const std::optional<CodexProgress>& progress = reader.progress();
    if (!progress || observed->turnId != progress->turnId)
        return own;
    // The page's last read had Codex's files alone, the observer's poll has Codex's confirmed word of the same
    // turn (its background server came up): the word, until the page reads again.
    if (progress->syncState)
        return observedShown;
    // An ended turn never runs again, so the observer's newer word of its end wins over the page's last read
    // until the page's next read. A finished turn's open question (waiting, its last state finished) is one
    // the observer's poll cannot see.
    const CodexTaskState ownState = progress->state.parsed();
    const bool running =
        CodexTaskStates::running(ownState) ||
        (ownState == CodexTaskState::Waiting &&
         progress->lastState.value_or(CodexStateWord()).parsed() != CodexTaskState::Finished);
    return TaskStatus::turnEnded(observedShown) && running ? observedShown : own;
}

bool TaskReplyView::behindTheObserver() const {
    const CodexTask* observed = m_services.codex.task(m_arguments.task.id);
    const std::optional<CodexProgress>& progress = m_reader->progress();
    if (!observed || !progress || !observed->turnId)
        return false;
    if (*observed->turnId != progress->turnId)
        return true;
    const CodexTaskState state = m_services.codex.liveState(*observed).parsed();
    return state != CodexTaskState::Unknown && state != progress->state.parsed();
}

TaskStatus::State TaskReplyView::displayState() const {
    const CodexTask* observed = m_services.codex.task(m_arguments.task.id);
    return displayState(*m_reader, observed,
                        observed ? TaskStatus::shown(*observed, m_services.codex)
                                 : TaskStatus::State::Unknown);
}

void TaskReplyView::noteTurnReading() {
    // Nothing read yet says nothing: what an earlier page of the thread read stays.
    const std::optional<CodexProgress>& progress = m_reader->progress();
    if (!progress)
        return;
    CodexTurnReading turn;
    turn.turnId = progress->turnId;
    turn.awaitsAnswer = progress->state.parsed() == CodexTaskState::Waiting &&
                        progress->lastState.value_or(CodexStateWord()).parsed() == CodexTaskState::Finished &&
                        !m_reader->questions().isEmpty();
    turn.failure = m_reader->turnFailure();
    std::optional<CodexTurnReading> reading;
    if (turn.awaitsAnswer || turn.failure)
        reading = std::move(turn);
    m_services.codex.turnReadings().note(m_arguments.task.id, std::move(reading));
}

QString TaskReplyView::topicName() const {
    if (m_renamedName)
        return *m_renamedName;
    const std::optional<CodexDetail>& detail = m_reader->detail();
    if (detail && !detail->name.isEmpty())
        return detail->name;
    return m_arguments.task.name;
}

bool TaskReplyView::completedAnswer() const {
    const std::optional<CodexProgress>& progress = m_reader->progress();
    return progress && progress->state.parsed() == CodexTaskState::Finished &&
           m_reader->currentAnswer().has_value();
}

bool TaskReplyView::recordingHere() const {
    return m_page->recordingHere();
}

bool TaskReplyView::largeFont() const {
    return Setting::largeIslandFont.value(m_services.defaults);
}

void TaskReplyView::renamed(const QString& name) {
    m_renamedName = name;
    render();
    [](std::shared_ptr<TaskReplyReader> reader, QString id) -> QCoro::Task<void> {
        co_await reader->refresh(id, std::nullopt, TaskReplyReader::Refresh::Retry);
    }(m_reader, m_arguments.task.id);
}

void TaskReplyView::refresh() {
    // Independent of the page: it ends even when the page goes first.
    [](std::shared_ptr<TaskReplyReader> reader, QString id) -> QCoro::Task<void> {
        co_await reader->refreshProgress(id, TaskReplyReader::Refresh::Retry);
        co_await reader->refresh(id, std::nullopt, TaskReplyReader::Refresh::Retry);
    }(m_reader, m_arguments.task.id);
}

// --- Host -------------------------------------------------------------------------------------------------

QCoro::Task<bool> TaskReplyView::confirm(QString message, QString detail, QString confirmButton) {
    return ReplyConfirmation::ask(window(), std::move(message), std::move(detail), std::move(confirmButton));
}

std::optional<ReplyCapture> TaskReplyView::focusedEditor(const QString& threadID, const ReplyDrafts& drafts) {
    for (const ReplyTextView* editor : findChildren<ReplyTextView*>()) {
        if (editor->threadID() != threadID)
            continue;
        if (std::optional<ReplyCapture> capture = editor->capture(drafts))
            return capture;
    }
    return std::nullopt;
}

void TaskReplyView::updateArtifacts(const QList<ReplyArtifact>& artifacts, const QString& owner) {
    m_services.preview.updateArtifacts(artifacts, owner);
}

QString TaskReplyView::artifactOwner() const {
    return m_services.preview.artifactOwner();
}

void TaskReplyView::closePreview() {
    m_services.preview.close(true);
}

// --- Showing ----------------------------------------------------------------------------------------------

void TaskReplyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_page->appear();
}

void TaskReplyView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Also when the island collapses and hides its panel.
    m_page->disappear();
}

void TaskReplyView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The orange lines take the scheme's orange.
    if (event->type() == QEvent::PaletteChange && !m_rendering)
        render();
}

// --- Rendering --------------------------------------------------------------------------------------------

void TaskReplyView::render() {
    if (m_rendering)
        return;
    m_rendering = true;
    const TaskReplyReader& reader = *m_reader;
    // A name from Codex replaces the one just saved here; an empty one does not.
    const std::optional<QString> detailName =
        reader.detail() ? std::optional<QString>(reader.detail()->name) : std::nullopt;
    if (detailName != m_detailName) {
        m_detailName = detailName;
        if (detailName && !detailName->isEmpty())
            m_renamedName.reset();
    }
    // A rename the observer's poll brought shows as the rail's row shows it, from the same answer, before the
    // page's own read of the thread.
    const CodexTask* observed = m_services.codex.task(m_arguments.task.id);
    const std::optional<QString> observedName =
        observed ? std::optional<QString>(observed->name) : std::nullopt;
    if (observedName != m_observedName) {
        if (m_observedName && observedName && !observedName->isEmpty())
            m_renamedName = *observedName;
        m_observedName = observedName;
    }
    // Another turn collapses the previous answer.
    const QString turn = reader.currentTurnID();
    if (turn != m_turnID) {
        m_turnID = turn;
        m_reading->setShowPrevious(false);
    }

    const bool large = largeFont();
    const QFont small = MarluneTypography{large}.font(11, 12);
    const QColor orange = systemColor(SystemColor::Orange, colorSchemeOf(this));
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        label->setFont(small);
        if (label->property("orange").toBool())
            setTextColor(label, orange);
        else
            setSecondary(label);
    }

    const TaskStatus::State state = displayState();
    const std::optional<QString> unreadTurn = turn.isEmpty() ? std::nullopt : std::optional<QString>(turn);
    TaskHeaderRow::Inputs header;
    header.task = m_arguments.task;
    header.topicName = topicName();
    header.displayState = state;
    // Before the page's first read an unknown state says only that nothing was read yet; the rows' unknown is
    // named at once.
    header.namesUnknown =
        reader.progress().has_value() ||
        (observed && TaskStatus::shown(*observed, m_services.codex) == TaskStatus::State::Unknown);
    header.unread = m_services.codex.completions().hasUnreadResult(m_arguments.task.id, unreadTurn);
    header.showsTopicHeader = m_arguments.showsTopicHeader;
    header.wideDetail = m_arguments.wideDetail;
    header.hasToggleWidth = bool(m_arguments.toggleWidth);
    header.largeFont = large;
    header.loading = reader.loading();
    m_header->render(header);

    m_retrying->setVisible(reader.progress() &&
                           reader.progress()->state.parsed() == CodexTaskState::Retrying);
    const std::optional<QString> interruption = reader.interruptionMessage();
    m_interruption->setVisible(interruption.has_value());
    m_interruption->setText(interruption.value_or(QString()));
    const CodexSessionOpener& opener = m_services.codex.sessionOpener();
    const bool openFailed = opener.error() && opener.errorThread() == m_arguments.task.id;
    m_openError->setVisible(openFailed);
    m_openError->setText(openFailed ? opener.error()->displayString() : QString());
    renderProgressHeader();
    m_reading->render(
        {m_arguments.task, state, completedAnswer(), large, m_arguments.readingLimit, displayState(reader)});
    renderQuestionViews(large);
    const std::optional<QString>& questionError = m_page->questionError();
    m_questionError->setVisible(questionError.has_value());
    m_questionError->setText(questionError.value_or(QString()));
    m_questionStoreError->setVisible(m_questionDrafts.error().has_value());
    m_questionStoreError->setText(m_questionDrafts.errorText());
    m_composer->render({state, large});
    renderReplyLines();
    m_rendering = false;
}

void TaskReplyView::renderProgressHeader() {
    const bool working = displayState() == TaskStatus::State::Working;
    // One header per turn: a new turn starts collapsed and not copied.
    if (m_progressHeader && (!working || m_progressHeader->property("turn").toString() != m_turnID)) {
        delete m_progressHeader.data();
        m_progressHeader.clear();
    }
    if (!working)
        return;
    if (!m_progressHeader) {
        m_progressHeader = new TaskProgressHeader(m_services.pasteBoard, this);
        m_progressHeader->setObjectName(QStringLiteral("progress-header"));
        m_progressHeader->setProperty("turn", m_turnID);
        m_column->insertWidget(m_column->indexOf(m_reading), m_progressHeader);
    }
    // The banner keeps the smaller text whatever the setting.
    m_progressHeader->setTypography(MarluneTypography{false});
    m_progressHeader->setPrompt(m_reader->currentPrompt());
}

void TaskReplyView::renderQuestionViews(bool large) {
    // Both views follow the page themselves; a new text size builds them anew.
    if (m_builtLarge != large) {
        m_builtLarge = large;
        delete m_questionControls.data();
        delete m_pendingQuestion.data();
        m_questionControls = new QuestionControlsView(*m_page, large, this);
        m_questionControls->setObjectName(QStringLiteral("question-controls"));
        connect(m_questionControls, &QuestionControlsView::openRequested, this,
                [this] { m_services.codex.sessionOpener().open(m_arguments.task); });
        m_column->insertWidget(m_column->indexOf(m_questionError), m_questionControls);
        m_pendingQuestion = new QuestionRecoveryView(*m_page, large, this);
        m_pendingQuestion->setObjectName(QStringLiteral("pending-question"));
        m_column->insertWidget(m_column->indexOf(m_composer), m_pendingQuestion);
    }
    m_questionControls->setVisible(!m_reader->questions().isEmpty());
}

void TaskReplyView::renderReplyLines() {
    m_replyStoreError->setVisible(m_services.drafts.error().has_value());
    m_replyStoreError->setText(m_services.drafts.errorText());
    const auto stored = m_services.drafts.entries().constFind(m_arguments.task.id);
    const bool exists = stored != m_services.drafts.entries().constEnd();
    m_tooLong->setVisible(exists && stored->text.toUtf8().size() > ReplyDrafts::kMaxSendBytes);
    m_sent->setVisible(m_page->sentNotice());
    // A confirmed delivery and one the user declared not received need no line.
    const std::optional<ReplyDelivery> delivery = exists ? stored->delivery : std::nullopt;
    bool shows = false;
    if (delivery) {
        const std::optional<CodexSendReceipt>& receipt = delivery->receipt;
        shows = !receipt || (receipt->state != QLatin1String("confirmed") &&
                             receipt->reason.value_or(QString()) != QLatin1String("user_confirmed_not_sent"));
    }
    m_delivery->setVisible(shows);
    m_delivery->setText(shows ? m_page->deliveryMessage(*delivery) : QString());
}
