/*
 * Shows the notice about finished tasks and hands its two clicks to callbacks given by the owner.
 * It keeps no copy of the task data: changes in the observer, its reminders or the language call
 * render, which asks title and subtitle for fresh text. Icons are drawn separately, since they
 * depend on the palette and not on the tasks.
 */
#include "island/CompletionNoticeView.h"

#include "codex/CodexObserver.h"
#include "l10n/Localization.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/Surfaces.h"
#include "ui/Symbols.h"
#include "ui/TintedButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QColor kMint(0, 199, 190);

// A plain-text label that lets clicks through to the notice.
QLabel* passiveLabel(QWidget* parent) {
    QLabel* label = plainLabel({}, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// The observer is kept by reference and read at every render, so it must outlive the view. The
// callbacks are moved into the click handlers.
CompletionNoticeView::CompletionNoticeView(CodexObserver& codex, std::function<void()> open,
                                           std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_codex(codex) {
    auto* surface = new PassiveGlassSurface(16, this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    auto* row = new QHBoxLayout(surface);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);

    m_icon = passiveLabel(surface);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    const TintedButtonStyle style{false, 32};
    m_open = new TintedButton(style, surface);
    auto* label = new QWidget;
    auto* lines = new QVBoxLayout(label);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    m_title = passiveLabel(label);
    m_title->setFont(marluneFont(12, QFont::Medium));
    m_subtitle = passiveLabel(label);
    m_subtitle->setFont(marluneFont(11));
    // The placeholder role makes the second line fainter and lets it follow the palette without a
    // fixed colour.
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    lines->addWidget(m_title);
    lines->addWidget(m_subtitle);
    m_open->setContent(label);
    m_open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_open, 1);

    m_dismiss = new TintedButton(style, surface);
    m_cross = passiveLabel(nullptr);
    m_cross->setAlignment(Qt::AlignCenter);
    m_cross->setMinimumSize(32, 32);
    m_dismiss->setContent(m_cross);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);

    // An empty callback is allowed: calling an empty std::function would throw, so the click then
    // does nothing.
    connect(m_open, &QAbstractButton::clicked, this, [open = std::move(open)] {
        if (open)
            open();
    });
    connect(m_dismiss, &QAbstractButton::clicked, this, [dismiss = std::move(dismiss)] {
        if (dismiss)
            dismiss();
    });
    for (auto signal : {&CodexObserver::snapshotChanged, &CodexObserver::errorChanged})
        connect(&codex, signal, this, &CompletionNoticeView::render);
    for (auto signal : {&CodexReminders::pendingCompletionsChanged, &CodexReminders::remindersChanged})
        connect(&codex.completions(), signal, this, &CompletionNoticeView::render);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &CompletionNoticeView::render);
    // No signal is sent for the state that exists at construction, so icons and texts are filled
    // in once by hand.
    renderIcons();
    render();
}

QString CompletionNoticeView::title() const {
    const qsizetype ready = m_codex.completions().readyCompletions().size();
    // Zero and one share the wording without a number; three ready tasks give the counted form
    // with 3.
    return ready < 2 ? tx("任务已完成").displayString() : tx("{0} 个任务已完成", ready).displayString();
}

QString CompletionNoticeView::subtitle() const {
    const QList<CodexCompletionReminder> ready = m_codex.completions().readyCompletions();
    if (!ready.isEmpty()) {
        // A reminder is matched to its task by id to get the name. If nothing is ready, or the
        // first reminder's task is no longer in the list, the general text below is used.
        for (const CodexTask& task : m_codex.tasks())
            if (task.id == ready.first().id)
                return task.name;
    }
    return tx("查看完成的会话").displayString();
}

void CompletionNoticeView::setOpenable(bool openable) {
    m_open->setEnabled(openable);
}

void CompletionNoticeView::render() {
    m_title->setText(title());
    // A task name can be long: one line, cut at the end.
    m_subtitle->setText(m_subtitle->fontMetrics().elidedText(subtitle(), Qt::ElideRight, 240));
    // The accessible names are set here and not in the constructor so that they change with the
    // language.
    m_open->setAccessibleName(tx("查看完成任务").displayString());
    m_dismiss->setAccessibleName(tx("收起完成提示，保留未查看提醒").displayString());
}

// The pixmaps are made for the current device pixel ratio. The check mark keeps its fixed mint,
// while the cross takes the palette's text colour and has to be redrawn when that changes.
void CompletionNoticeView::renderIcons() {
    const qreal dpr = devicePixelRatioF();
    m_icon->setPixmap(symbolPixmap(QStringLiteral("checkmark-circle-fill"), 20, kMint, dpr));
    m_cross->setPixmap(symbolPixmap(QStringLiteral("xmark"), 12, palette().color(QPalette::WindowText), dpr));
}

void CompletionNoticeView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        renderIcons();
    QWidget::changeEvent(event);
}
