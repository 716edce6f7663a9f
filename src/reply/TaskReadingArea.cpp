/*
 * Builds the task page's card once out of fixed widgets, then on render() shows, hides and refills
 * them from the shared reader and the state the page hands in. That state is stored first, because
 * the section renderers read it; after them comes the choice whether the card itself hides, and
 * measuring comes last. Question, progress and answer views are kept while they still match their
 * data, so frequent renders stay cheap. measure() turns the laid-out column into a content height,
 * signals a change and fixes the scroll area's height; layout requests, resizes of the scroll area
 * and showing the card run it too.
 */
#include "reply/TaskReadingArea.h"

#include "codex/CodexTaskState.h"
#include "content/MarkdownRuns.h"
#include "content/ReplyAnswerText.h"
#include "content/ReplyMarkdown.h"
#include "content/ReplyMarkdownText.h"
#include "l10n/Localization.h"
#include "reply/QuestionBlockView.h"
#include "reply/TaskReplyPage.h"
#include "reply/TaskReplyReader.h"
#include "ui/AccessibleButton.h"
#include "ui/MarluneTypography.h"
#include "ui/SecondaryLabel.h"
#include "ui/Surfaces.h"
#include "ui/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

namespace {

// renderProgress() uses this to drop the progress list once the turn has ended.
bool settled(CodexTaskState state) {
    return CodexTaskStates::turnEnded(state);
}

// The message of the turn that asks a question Codex asks in a message (an answerable one): its id is the third
// element of the question's id, with "#" and the question's index after it when the message asks several.
std::optional<QString> askingMessage(const CodexQuestion& question) {
    if (!question.supportsReply())
        return std::nullopt;
    // An id that is not a JSON array, or has fewer than three elements, yields an undefined value
    // here, so the string check below turns it into "no message" and nothing is filtered.
    const QJsonValue item = QJsonDocument::fromJson(question.id.toUtf8()).array().at(2);
    if (!item.isString())
        return std::nullopt;
    const QString ref = item.toString();
    // Only the last "#" counts: a third element "msg#1" gives "msg", "a#b#1" gives "a#b", and
    // "msg" stays as it is.
    const qsizetype mark = ref.lastIndexOf(QLatin1Char('#'));
    return mark < 0 ? ref : ref.left(mark);
}

// Turn "t1" with answer "a2" gives "t1:a2". The text is not part of the key, so an answer whose
// text changes under the same ids keeps its view.
QString answerKey(const CodexAnswer& answer) {
    return answer.turnId + QLatin1Char(':') + answer.id;
}

} // namespace

// The order in which widgets join m_stack is their order on screen, and render() walks the same
// stack to see whether anything shows. The reader must not be null: the renderers dereference it
// unchecked.
TaskReadingArea::TaskReadingArea(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* surface = new MarluneReadingSurface(12, true, this);
    outer->addWidget(surface);
    auto* padded = new QVBoxLayout(surface);
    padded->setContentsMargins(kPadding, kPadding, kPadding, kPadding);

    m_scroll = new QScrollArea(surface);
    m_scroll->setObjectName(QStringLiteral("reading-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // measure() sizes the content to the width available, so there is nothing to scroll sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content's size is set by measure(), never by the scroll area.
    m_scroll->setWidgetResizable(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    padded->addWidget(m_scroll);

    // Created without a parent because setWidget() below takes ownership. It spans the whole
    // layout width, while m_column inside it holds the sections and is capped and centred by
    // measure().
    m_content = new QWidget;
    m_column = new QWidget(m_content);
    m_stack = new QVBoxLayout(m_column);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(14);
    m_scroll->setWidget(m_content);
    // The surface shows through (setWidget turns the filling on).
    m_content->setAutoFillBackground(false);

    // 1. The read failure and its retry.
    m_errorRow = new QWidget(m_column);
    m_errorRow->setObjectName(QStringLiteral("read-error-row"));
    auto* errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    m_errorText = new SecondaryLabel({}, m_errorRow);
    m_errorText->setObjectName(QStringLiteral("read-error-text"));
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLine->addWidget(m_errorText, 1, Qt::AlignBaseline);
    m_retry = new AccessibleButton(TintedButtonStyle{true, 32}, m_errorRow);
    m_retry->setObjectName(QStringLiteral("read-retry"));
    auto* retryText = new QLabel(tx("重试").displayString(), m_retry);
    m_retry->setContent(retryText);
    m_retry->setAccessibleName(retryText->text());
    connect(m_retry, &QAbstractButton::clicked, this, &TaskReadingArea::retry);
    errorLine->addWidget(m_retry, 0, Qt::AlignBaseline);
    m_stack->addWidget(m_errorRow);

    // 2. Codex's questions.
    m_questions = new QWidget(m_column);
    m_questionStack = new QVBoxLayout(m_questions);
    m_questionStack->setContentsMargins(0, 0, 0, 0);
    m_questionStack->setSpacing(8);
    m_stack->addWidget(m_questions);

    // 3. The turn's progress.
    m_progress = new QWidget(m_column);
    m_progress->setObjectName(QStringLiteral("progress-section"));
    auto* progressStack = new QVBoxLayout(m_progress);
    progressStack->setContentsMargins(0, 0, 0, 0);
    progressStack->setSpacing(8);
    // smallLabel() parents its label to m_column; adding it to this section's layout moves it
    // under m_progress, so it hides together with the section.
    m_progressHeading = smallLabel(true);
    m_progressHeading->setText(tx("任务进展").displayString());
    progressStack->addWidget(m_progressHeading);
    m_messageStack = new QVBoxLayout;
    m_messageStack->setSpacing(12);
    progressStack->addLayout(m_messageStack);
    m_stack->addWidget(m_progress);
    m_working = smallLabel(true);
    m_working->setObjectName(QStringLiteral("working-text"));
    m_working->setText(tx("正在处理，暂时没有进展消息。").displayString());
    m_stack->addWidget(m_working);

    // 4. The current answer.
    m_unconfirmed = smallLabel(true);
    m_unconfirmed->setObjectName(QStringLiteral("unconfirmed-note"));
    m_unconfirmed->setText(tx("已读取本轮回答，尚未确认是否完成").displayString());
    m_stack->addWidget(m_unconfirmed);
    m_currentEmpty = new SecondaryLabel(tx("已保存的回答为空。").displayString(), m_column);
    m_currentEmpty->setObjectName(QStringLiteral("current-empty"));
    m_stack->addWidget(m_currentEmpty);
    m_empty = new SecondaryLabel({}, m_column);
    m_empty->setObjectName(QStringLiteral("empty-message"));
    m_empty->setWordWrap(true);
    m_stack->addWidget(m_empty);

    // 5. The image note.
    m_imageNote = smallLabel(true);
    m_imageNote->setObjectName(QStringLiteral("image-note"));
    m_imageNote->setText(tx("本轮图片可在右侧预览。").displayString());
    m_stack->addWidget(m_imageNote);

    // 6 and 7. The previous answer and its toggle.
    m_toggle = new AccessibleButton(TintedButtonStyle{false, 32}, m_column);
    m_toggle->setObjectName(QStringLiteral("previous-toggle"));
    auto* toggleLabel = new QWidget(m_toggle);
    auto* toggleLine = new QHBoxLayout(toggleLabel);
    toggleLine->setContentsMargins(0, 0, 0, 0);
    toggleLine->setSpacing(4);
    m_toggleText = new SecondaryLabel({}, toggleLabel);
    toggleLine->addWidget(m_toggleText);
    m_toggleChevron = new SymbolView(QStringLiteral("chevron-down"), 10, toggleLabel);
    toggleLine->addWidget(m_toggleChevron);
    m_toggle->setContent(toggleLabel);
    connect(m_toggle, &QAbstractButton::clicked, this, [this] { setShowPrevious(!m_showPrevious); });
    // Left alignment keeps the button at its own width instead of stretching it across the column.
    m_stack->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_previousHeading = smallLabel(true);
    m_previousHeading->setObjectName(QStringLiteral("previous-heading"));
    m_previousHeading->setText(tx("上一轮回答").displayString());
    m_stack->addWidget(m_previousHeading);
    m_previousEmpty = new SecondaryLabel(tx("已保存的回答为空。").displayString(), m_column);
    m_stack->addWidget(m_previousEmpty);

    // A child's new size, a new width: measure again.
    m_column->installEventFilter(this);
    m_scroll->installEventFilter(this);
    // The flag is already false, so this only fills in the toggle's texts and chevron: no previous
    // answer is rendered and no signal goes out.
    setShowPrevious(false);
}

TaskReadingArea::~TaskReadingArea() = default;

// Plain text format makes markup in a string show literally instead of being interpreted. The font
// is not set here but by render(), which must list a new label for it to follow the text size.
QLabel* TaskReadingArea::smallLabel(bool secondary) {
    QLabel* label = secondary ? new SecondaryLabel({}, m_column) : new QLabel(m_column);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QString TaskReadingArea::messageText(const QString& text) {
    return ReplyMarkdown::contentReferences(ReplyMarkdown::withoutMemoryCitations(text), false);
}

// Read from the widget tree instead of a separate list, so a deleted view drops out by itself.
QList<QuestionBlockView*> TaskReadingArea::questionViews() const {
    return m_questions->findChildren<QuestionBlockView*>(Qt::FindDirectChildrenOnly);
}

// Texts are refreshed on every call, but the previous answer is rendered again and the signal sent
// only when the value flips. Rendering comes first, so a listener already finds the new views in
// place; it uses the state of the last render().
void TaskReadingArea::setShowPrevious(bool show) {
    const bool changed = show != m_showPrevious;
    m_showPrevious = show;
    m_toggleText->setText(show ? tx("收起上一轮").displayString() : tx("上一轮回答").displayString());
    m_toggleChevron->setSymbol(show ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"));
    m_toggle->setAccessibleName(m_toggleText->text());
    m_toggle->setAccessibleValue(show ? tx("已展开").displayString() : tx("已收起").displayString());
    m_toggle->setToolTip(show ? tx("收起上一轮回答").displayString() : tx("查看上一轮回答").displayString());
    if (changed) {
        renderPrevious();
        emit showPreviousChanged(show);
    }
}

void TaskReadingArea::render(const State& state) {
    // Must come before the section renderers, which take the text size, task and turn states from
    // m_state.
    m_state = state;
    const QFont small = MarluneTypography{state.large}.font(11, 12);
    for (QLabel* label : {m_errorText, m_progressHeading, m_working, m_unconfirmed, m_imageNote, m_toggleText,
                          m_previousHeading})
        label->setFont(small);
    m_retry->content()->setFont(small);
    renderError();
    renderQuestions();
    renderProgress();
    renderCurrent();
    renderPrevious();
    // An interrupted turn without an answer says why above the card: the card, empty, takes no room. Only a
    // card hidden here is shown again, so a card never shown (a window of its own) stays so.
    bool content = !m_services.reader->interruptionMessage();
    // Looks for the first section not hidden, and runs only under an interruption notice, since
    // content starts out true otherwise. isHidden() tells a section's own flag; isVisible() would
    // be false for all of them while the card itself is hidden, and the card could never come
    // back.
    for (int i = 0; i < m_stack->count() && !content; ++i) {
        const QWidget* item = m_stack->itemAt(i)->widget();
        content = item && !item->isHidden();
    }
    if (!content && !isHidden()) {
        m_hiddenEmpty = true;
        hide();
    } else if (content && m_hiddenEmpty) {
        m_hiddenEmpty = false;
        show();
    }
    // Measured now, not when the new layout's request comes: a frame painted in between showed the new content in
    // the old height, cut, with a scroll bar of its own. Content that did not change keeps its layout's measure,
    // so a keystroke in the composer (which renders the page) costs next to nothing here.
    measure();
}

// The failure of the main read wins; a progress failure shows only when there is no other. Retry
// is disabled while the reader loads, so a second click cannot start another read on top.
void TaskReadingArea::renderError() {
    const TaskReplyReader& reader = *m_services.reader;
    std::optional<QString> error = reader.error();
    if (!error)
        error = reader.progressError();
    m_errorRow->setVisible(error.has_value());
    m_errorText->setText(error.value_or(QString()));
    m_retry->setEnabled(!reader.loading());
}

void TaskReadingArea::renderQuestions() {
    const QList<CodexQuestion> questions = m_services.reader->questions();
    m_questions->setVisible(!questions.isEmpty());
    // Leaving early keeps the existing blocks with whatever state they hold. An emptied list
    // differs from the shown one, so it gets past this check and its old blocks are deleted.
    if (questions == m_shownQuestions && m_state.large == m_questionsLarge)
        return;
    // The views follow the page themselves; only another list or text size builds them anew.
    qDeleteAll(questionViews());
    m_shownQuestions = questions;
    m_questionsLarge = m_state.large;
    for (const CodexQuestion& question : questions) {
        auto* block = new QuestionBlockView(m_services.page, question, m_state.large, m_questions);
        block->setObjectName(QStringLiteral("question-block"));
        m_questionStack->addWidget(block);
    }
}

void TaskReadingArea::renderProgress() {
    const std::optional<CodexProgress>& progress = m_services.reader->progress();
    const QList<CodexAnswer> all = progress ? progress->messages : QList<CodexAnswer>();
    // The message shown below as the turn's answer is not listed again as progress.
    const std::optional<CodexAnswer> current = m_services.reader->currentAnswer();
    // Nor is a message that asks the open questions: it shows as those questions, above.
    QSet<QString> asking;
    for (const CodexQuestion& question : m_services.reader->questions())
        if (const std::optional<QString> message = askingMessage(question))
            asking.insert(*message);
    QList<CodexAnswer> messages;
    for (const CodexAnswer& message : all) {
        // Matches by id or by text, so the answer is also left out of the progress when it arrives
        // there under another id.
        if (!(current && (message.id == current->id || message.text == current->text)) &&
            !asking.contains(message.id))
            messages.append(message);
    }
    m_progress->setVisible(progress && !messages.isEmpty() && !settled(progress->state.parsed()));
    // Tests the unfiltered list on purpose: if the only message is the one shown as the current
    // answer, messages is empty but all is not, and the "no progress yet" line stays away.
    m_working->setVisible(progress && all.isEmpty() && progress->state.parsed() == CodexTaskState::Working);

    // One text per message, kept by id.
    QList<QPair<QString, ReplyMarkdownText*>> kept;
    for (const CodexAnswer& message : messages) {
        ReplyText text{ReplyRun::plain(messageText(message.text))};
        ReplyMarkdownText* view = nullptr;
        // A reused view is taken out of m_messages, so what is left there after the outer loop
        // belongs to messages no longer listed and is deleted below.
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (m_messages[i].first == message.id && m_messages[i].second) {
                view = m_messages[i].second;
                m_messages.removeAt(i);
                break;
            }
        }
        // The typography is handed over at construction, so another text size needs a new view.
        if (view && view->format().typography.large != m_state.large) {
            delete view;
            view = nullptr;
        }
        if (!view) {
            view = new ReplyMarkdownText(text, MarluneTypography{m_state.large}, 0, false, false,
                                         QFont::Normal, &m_services.pasteBoard, m_progress);
            view->setObjectName(QStringLiteral("progress-message"));
        } else if (view->plainText() != plainText(text))
            view->setText(text); // unchanged text keeps its layout and selection
        kept.append({message.id, view});
    }
    for (const auto& gone : m_messages)
        delete gone.second;
    m_messages = kept;
    // Put in order only when the order changed: taking the views out and in again lays the whole area out anew,
    // and the page renders on every keystroke in its composer.
    bool ordered = m_messageStack->count() == m_messages.size();
    // A new view is not in the layout yet, and a deleted one has left it. Going from A, B to A, C
    // leaves a count of 1 against 2 messages, so the order is redone.
    for (qsizetype i = 0; ordered && i < m_messages.size(); ++i)
        ordered = m_messageStack->itemAt(int(i))->widget() == m_messages.at(i).second;
    if (!ordered) {
        // Each view moves to the end in turn, which leaves them in list order. With A, C in the
        // layout and A, B, C wanted: C, A, then C, A, B, then A, B, C.
        for (const auto& message : m_messages) {
            m_messageStack->removeWidget(message.second);
            m_messageStack->addWidget(message.second);
        }
    }
}

void TaskReadingArea::renderCurrent() {
    const TaskReplyReader& reader = *m_services.reader;
    const std::optional<CodexAnswer> answer = reader.currentAnswer();
    m_unconfirmed->setVisible(answer && !m_state.completedAnswer);
    // The empty label never leaves the stack and so marks the slot: a new answer view is inserted
    // at its index, right above it, however many sections come before.
    answerView(answer, true, m_current, m_currentKey, m_currentEmpty, m_stack->indexOf(m_currentEmpty));
    if (m_current)
        m_current->setObjectName(QStringLiteral("current-answer"));
    // Only the page's own read says a turn ended without an answer: the header may follow the observer's word of
    // the end before that read brings the answer.
    const std::optional<QString> empty = !answer && !TaskStatus::turnOpen(m_state.displayState) &&
                                                 !TaskStatus::turnOpen(m_state.readState) &&
                                                 !reader.interruptionMessage()
                                             ? reader.emptyMessage()
                                             : std::nullopt;
    m_empty->setVisible(empty.has_value());
    m_empty->setText(empty.value_or(QString()));

    const std::optional<CodexDetail>& detail = reader.detail();
    // The detail's images count only if they belong to the turn on display. The note is left out
    // when the answer carries images itself.
    const bool turnImages = detail && detail->images && !detail->images->isEmpty() &&
                            detail->latestTurnId == reader.currentTurnID();
    const bool answerImages = answer && answer->images && !answer->images->isEmpty();
    m_imageNote->setVisible(turnImages && !answerImages);
}

void TaskReadingArea::renderPrevious() {
    const std::optional<CodexAnswer> previous = m_services.reader->previousAnswer();
    m_toggle->setVisible(previous.has_value());
    // Folded, the slot is given no answer, so answerView() deletes the view; unfolding builds a
    // new one.
    const std::optional<CodexAnswer> shown = m_showPrevious ? previous : std::nullopt;
    m_previousHeading->setVisible(shown.has_value());
    answerView(shown, false, m_previous, m_previousKey, m_previousEmpty, m_stack->indexOf(m_previousEmpty));
    if (m_previous)
        m_previous->setObjectName(QStringLiteral("previous-answer"));
}

// Keeps one answer slot up to date; view and key are the slot's own members, changed in place. No
// answer clears the slot, an answer without text and images shows emptyText instead, and any other
// gets a view.
void TaskReadingArea::answerView(const std::optional<CodexAnswer>& answer, bool adaptWidth,
                                 QPointer<ReplyAnswerText>& view, QString& key, QLabel* emptyText,
                                 int index) {
    const bool empty = answer && answer->text.isEmpty() && (!answer->images || answer->images->isEmpty());
    emptyText->setVisible(empty);
    if (!answer || empty) {
        // Deleting through the QPointer also sets it to null, and deleting null does nothing, so
        // this is fine for a slot that is already empty.
        delete view.data();
        key.clear();
        return;
    }
    const ReplyAnswerInput input{answer->text, m_state.task.cwd, answer->images.value_or(QStringList())};
    // Only a completed answer in the current slot collapses; the previous answer passes adaptWidth
    // as false and never does.
    const bool collapses = adaptWidth && m_state.completedAnswer;
    // Another turn or answer starts afresh: a new parse, collapsed.
    if (view && key != answerKey(*answer)) {
        delete view.data();
        view.clear();
    }
    key = answerKey(*answer);
    if (!view) {
        view = new ReplyAnswerText(input, {collapses, !adaptWidth}, &m_services.preview, &m_services.defaults,
                                   &m_services.pasteBoard, m_column);
        m_stack->insertWidget(index, view);
        return;
    }
    // Same turn and answer: the view takes the new text and images in place, and starts collapsing
    // once the answer counts as completed.
    view->setInput(input);
    view->setCollapsesMiddle(collapses);
}

// Takes off the scroll bar's width even while the bar is hidden: a scroll area 700 wide with a 14
// pixel bar gives 686. Never below 0, for a scroll area narrower than its bar.
int TaskReadingArea::contentWidth() const {
    const int bar =
        m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll->verticalScrollBar());
    return std::max(0, m_scroll->width() - 2 * m_scroll->frameWidth() - bar);
}

// At least 1 and at most the limit, rounded up: with a limit of 120, content of 300 gives 120,
// content of 80 gives 80 and empty content gives 1.
int TaskReadingArea::scrollHeight() const {
    return int(std::ceil(std::min(std::max(m_readingHeight, 1.0), m_state.limit)));
}

void TaskReadingArea::measure() {
    // Before the first show the area has no width of its own: it keeps the starting height.
    if (m_measuring || !isVisible()) {
        m_scroll->setFixedHeight(scrollHeight());
        return;
    }
    // Resizing the content or a listener of the signal below can lead back here. The nested call
    // then only applies the height already known, instead of recursing.
    m_measuring = true;
    const int width = contentWidth();
    // At a width of 900 the column is 736 wide and starts at (900 - 736) / 2 = 82; at 600 it fills
    // the width and starts at 0.
    const int column = std::min(kColumnWidth, width);
    // Wrapped text gets taller as the column narrows, so the height has to be asked for at the
    // column's width; the plain size hint would not account for it.
    const int height = m_stack->hasHeightForWidth() ? m_stack->totalHeightForWidth(column)
                                                    : m_stack->totalSizeHint().height();
    m_content->resize(width, height);
    m_column->setGeometry((width - column) / 2, 0, column, height);
    if (double(height) != m_readingHeight) {
        // Stored before the signal, so a listener that asks for readingHeight() or scrollHeight()
        // gets the new value.
        m_readingHeight = height;
        emit readingHeightChanged(m_readingHeight);
    }
    m_scroll->setFixedHeight(scrollHeight());
    m_measuring = false;
}

void TaskReadingArea::retry() {
    // The lambda captures nothing: its parameters are copied into the coroutine and live as long
    // as it does, whereas captures would go with the temporary lambda and this with the card.
    // Progress is read again first, then the task itself.
    [](std::shared_ptr<TaskReplyReader> reader, QString id) -> QCoro::Task<void> {
        co_await reader->refreshProgress(id, TaskReplyReader::Refresh::Retry);
        co_await reader->refresh(id, std::nullopt, TaskReplyReader::Refresh::Retry);
    }(m_services.reader, m_state.task.id);
}

// Setting the scroll height causes a resize that comes through here again. It settles, because the
// layout width does not depend on the height, so the next measure finds the same content height.
// The events are passed on, not swallowed.
bool TaskReadingArea::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_column && event->type() == QEvent::LayoutRequest) ||
        (watched == m_scroll && event->type() == QEvent::Resize))
        measure();
    return QWidget::eventFilter(watched, event);
}

// measure() does no layout while the card is invisible, so content rendered before showing gets
// its real height here.
void TaskReadingArea::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    measure();
}
