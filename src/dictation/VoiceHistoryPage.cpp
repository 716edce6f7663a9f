/*
 * Shows the dictation history as a searchable list with the chosen entry's details below it, and
 * lets the user copy, delete, confirm or find the recording of an entry. The store feeds the list
 * model, and the search text filters it. The page remembers the shown entry by its id, not its
 * row, so the choice survives a model reset. Model resets, row changes and the controller's
 * changes all end in the one routine that refills the detail area from the current entry. Deleting
 * and confirming are coroutines that may outlast the page, so they check that it still exists
 * before reporting a failure.
 */
#include "dictation/VoiceHistoryPage.h"

#include "dictation/VoiceController.h"
#include "dictation/VoiceHistoryPageModel.h"
#include "l10n/Localization.h"
#include "platform/FileReveal.h"
#include "platform/PasteBoard.h"
#include "ui/DialogPlacement.h"
#include "ui/MarluneAppearance.h"
#include "ui/PlainLabel.h"
#include "ui/SecondaryLabel.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A whole text, selectable and never taken for rich text; long texts scroll inside it.
QPlainTextEdit* textBox(int maxHeight) {
    // The order matters: setReadOnly sets interaction flags of its own, so the flags that add
    // keyboard selection have to come after it.
    auto* box = new QPlainTextEdit;
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setFrameShape(QFrame::NoFrame);
    box->setMaximumHeight(maxHeight);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return box;
}

QPushButton* button(const LocalizedText& title) {
    auto* made = new QPushButton(title.displayString());
    // In a QDialog a push button is auto-default unless told otherwise, and Return typed in the
    // search field could then press one of these, such as the one that clears the history.
    made->setAutoDefault(false);
    return made;
}

} // namespace

// A null board or reveal falls back to the shared one. The detail area is built before the signals
// are connected and before the closing listChanged, because both lead to syncDetail, which uses
// its widgets without checking them.
VoiceHistoryPage::VoiceHistoryPage(Defaults& defaults, VoiceLocal& local, VoiceController& controller,
                                   PasteBoard* board, FileReveal* reveal, QWidget* parent)
    : SettingsPage(defaults, parent), m_local(local), m_controller(controller),
      m_board(board ? *board : PasteBoard::shared()), m_revealer(reveal ? *reveal : FileReveal::shared()) {
    setAccessibleName(tx("历史记录").displayString());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("voice-history-search"));
    m_search->setPlaceholderText(tx("搜索文字或日期").displayString());
    m_search->setAccessibleName(tx("搜索文字或日期").displayString());
    m_search->setClearButtonEnabled(true);
    header->addWidget(m_search, 1);
    auto* clear = button(tx("清空历史"));
    clear->setObjectName(QStringLiteral("voice-history-clear"));
    m_clear = clear;
    header->addWidget(clear);
    column->addLayout(header);

    m_error = plainLabel();
    m_error->setObjectName(QStringLiteral("voice-history-error"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With the width hint ignored and a minimum of 1, a long error wraps inside the page instead
    // of forcing it wider.
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_error->setMinimumWidth(1);
    m_error->hide();
    column->addWidget(m_error);

    m_model = new VoiceHistoryPageModel(m_local, this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("voice-history-list"));
    m_list->setAccessibleName(tx("历史记录").displayString());
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view measures one row and uses that size for all, which holds only while the rows have
    // equal heights; wrapping is therefore off and long text is elided.
    m_list->setUniformItemSizes(true);
    m_list->setSpacing(2);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideRight);
    column->addWidget(m_list, 1);
    column->addWidget(buildDetail());

    connect(m_search, &QLineEdit::textChanged, m_model, &VoiceHistoryPageModel::setQuery);
    connect(m_model, &QAbstractItemModel::modelReset, this, &VoiceHistoryPage::listChanged);
    // The selection model belongs to the model set above: connecting before setModel would miss
    // it.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // A reset of the list drops the current row; listChanged picks the shown entry again.
                if (const VoiceHistory* item = m_model->entry(current.row())) {
                    m_shownID = item->id;
                    syncDetail();
                }
            });
    connect(clear, &QAbstractButton::clicked, this, [this] {
        // The whole history, whatever the search shows.
        QSet<QUuid> all;
        // The ids are collected at the click, so an entry added while the confirmation is open is
        // not among those deleted.
        const QList<VoiceHistory> history = m_local.history();
        for (const VoiceHistory& item : history)
            all.insert(item.id);
        askDelete(all);
    });
    connect(&m_local, &VoiceLocal::errorChanged, this, [this] {
        // An empty text from the store means no error and becomes nullopt, which hides the label.
        setError(m_local.errorText().isEmpty() ? std::nullopt : std::optional<QString>(m_local.errorText()));
    });
    // The controller publishes the entries being confirmed through this signal, which is what
    // turns the confirm button off and on again.
    connect(&m_controller, &VoiceController::changed, this, &VoiceHistoryPage::syncDetail);

    // An error raised before this page existed sent its signal already, so it is read once here.
    if (!m_local.errorText().isEmpty())
        setError(m_local.errorText());
    listChanged();
}

QWidget* VoiceHistoryPage::buildDetail() {
    m_detail = new QWidget;
    m_detail->setObjectName(QStringLiteral("voice-history-entry"));
    auto* column = new QVBoxLayout(m_detail);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(7);

    auto* line = new QHBoxLayout;
    m_date = new SecondaryLabel;
    m_draft = new SecondaryLabel(tx("草稿").displayString());
    auto* reconcile = button(tx("核对送达账目"));
    auto* copy = button(tx("复制"));
    auto* remove = button(tx("删除"));
    m_draft->setObjectName(QStringLiteral("voice-history-draft"));
    reconcile->setObjectName(QStringLiteral("voice-history-reconcile"));
    copy->setObjectName(QStringLiteral("voice-history-copy"));
    remove->setObjectName(QStringLiteral("voice-history-delete"));
    m_reconcile = reconcile;
    line->addWidget(m_date);
    line->addWidget(m_draft);
    line->addWidget(reconcile);
    line->addStretch(1);
    line->addWidget(copy);
    line->addWidget(remove);
    column->addLayout(line);

    m_text = textBox(110);
    m_text->setObjectName(QStringLiteral("voice-history-text"));
    m_text->setAccessibleName(tx("文字").displayString());
    column->addWidget(m_text);
    m_raw = textBox(80);
    m_raw->setObjectName(QStringLiteral("voice-history-raw"));
    m_raw->setAccessibleName(tx("原始转写").displayString());
    m_rawDisclosure = new SettingsDisclosure(tx("原始转写").displayString(), m_raw, false);
    m_rawDisclosure->setObjectName(QStringLiteral("voice-history-raw-section"));
    column->addWidget(m_rawDisclosure);
    auto* reveal = button(tx("查看本地录音"));
    reveal->setObjectName(QStringLiteral("voice-history-reveal"));
    m_reveal = reveal;
    column->addWidget(reveal, 0, Qt::AlignLeft);

    connect(reconcile, &QAbstractButton::clicked, this, [this] {
        // One confirmation per entry: the button is off while it runs, and a stray second press sends nothing.
        const VoiceHistory* item = shown();
        if (item && !m_controller.reconciling().contains(item->id))
            this->reconcile(*item);
    });
    connect(copy, &QAbstractButton::clicked, this, [this] {
        // Copies the whole text by the same rule as the text box, the result or else the raw
        // transcript, whatever part is selected there.
        if (const VoiceHistory* item = shown())
            m_board.setText(item->result.value_or(item->raw));
    });
    connect(remove, &QAbstractButton::clicked, this, [this] {
        if (const VoiceHistory* item = shown())
            askDelete(QSet<QUuid>{item->id});
    });
    connect(reveal, &QAbstractButton::clicked, this, [this] {
        const VoiceHistory* item = shown();
        // Only a recording name of the store's own form leads to a file: a hand-edited name cannot point
        // elsewhere.
        if (const std::optional<QString> path =
                item && item->audio ? m_local.audioPath(*item->audio) : std::nullopt)
            m_revealer.reveal(*path);
    });
    return m_detail;
}

// Looked up afresh at each use, since a model reset can move or drop the entry. Callers must
// expect null, when nothing is chosen or the id is no longer listed.
const VoiceHistory* VoiceHistoryPage::shown() const {
    return m_shownID ? m_model->entry(m_model->rowOf(*m_shownID)) : nullptr;
}

void VoiceHistoryPage::listChanged() {
    // Depends on the whole store, not on the filtered list: a search without matches leaves
    // clearing possible.
    m_clear->setEnabled(!m_local.history().isEmpty());
    // The shown entry stays while it is listed; otherwise the newest listed one shows.
    int row = m_shownID ? m_model->rowOf(*m_shownID) : -1;
    // For example, if the shown entry was in row 3 and a search leaves two others, rowOf gives a
    // negative row and row 0 is taken. If it merely moved to row 1, it stays shown. With no rows
    // left, the id is dropped and the detail area hides.
    if (row < 0 && m_model->rowCount() > 0)
        row = 0;
    if (row >= 0) {
        m_list->setCurrentIndex(m_model->index(row));
        // Set here as well, so that the id is right even if setCurrentIndex changes nothing and
        // sends no signal.
        m_shownID = m_model->entry(row)->id;
    } else {
        m_shownID.reset();
    }
    syncDetail();
}

void VoiceHistoryPage::syncDetail() {
    const VoiceHistory* item = shown();
    m_detail->setVisible(item != nullptr);
    if (!item)
        return;
    m_date->setText(VoiceHistoryPageModel::rowDate(*item));
    m_date->setToolTip(VoiceHistoryPageModel::searchDate(*item));
    m_draft->setVisible(VoiceHistoryPageModel::isDraft(*item));
    m_reconcile->setVisible(item->state == VoiceHistory::State::Ready && item->digest.has_value());
    m_reconcile->setEnabled(!m_controller.reconciling().contains(item->id));
    const QString text = item->result.value_or(item->raw);
    // This runs on every change of the controller, and setPlainText would reset the selection and
    // scroll position, so an unchanged text is left alone.
    if (m_text->toPlainText() != text)
        m_text->setPlainText(text);
    // Without a result the main box already shows the raw transcript, so the section would only
    // repeat it.
    m_rawDisclosure->setVisible(item->result.has_value());
    if (m_raw->toPlainText() != item->raw)
        m_raw->setPlainText(item->raw);
    // The same lookup as in the click handler, so the button shows only when there is a path to
    // reveal.
    m_reveal->setVisible(item->audio && m_local.audioPath(*item->audio));
}

void VoiceHistoryPage::askDelete(QSet<QUuid> ids) {
    m_deleteIDs = std::move(ids);
    if (m_confirm)
        m_confirm->close();
    const QString title = tx("删除所选文字历史及关联录音？无法撤销。").displayString();
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("voice-history-confirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QAbstractButton* confirmed = box->addButton(tx("删除").displayString(), QMessageBox::DestructiveRole);
    box->addButton(tx("取消").displayString(), QMessageBox::RejectRole);
    // Escape and closing the box also end here; only the destructive button leads to a deletion.
    connect(box, &QDialog::finished, this, [this, box, confirmed] {
        if (box->clickedButton() == confirmed)
            deleteConfirmed(m_deleteIDs);
        else
            m_deleteIDs.clear();
    });
    m_confirm = box;
    presentAbove(box);
    // Returns at once, without waiting for the answer, which arrives through finished.
    box->open();
}

// The ids are taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<void> VoiceHistoryPage::deleteConfirmed(QSet<QUuid> ids) {
    QPointer<VoiceHistoryPage> self(this);
    VoiceLocal* local = &m_local;
    const VoiceResult<void> removed = co_await local->remove(std::move(ids));
    // The page may have been destroyed during the wait, so self is tested before any member is
    // touched. Success needs no message.
    if (!self || removed)
        co_return;
    setError(tx("删除未完成：{0}", removed.error().errorDescription()).displayString());
}

// Takes a copy of the entry, since the model's own may be gone after a reset while the relay is
// still answering.
QCoro::Task<void> VoiceHistoryPage::reconcile(VoiceHistory entry) {
    QPointer<VoiceHistoryPage> self(this);
    VoiceController* controller = &m_controller;
    const RelayResult<void> settled = co_await controller->reconcile(std::move(entry));
    if (!self || settled)
        co_return;
    setError(settled.error().description());
}

void VoiceHistoryPage::changeEvent(QEvent* event) {
    SettingsPage::changeEvent(event);
    // The error's red depends on the colour scheme, so setting the same error again recolours it.
    if (event->type() == QEvent::PaletteChange)
        setError(m_errorText);
}

// One label serves store errors, failed deletions and failed confirmations, so each call replaces
// what the last one showed.
void VoiceHistoryPage::setError(std::optional<QString> error) {
    m_errorText = std::move(error);
    setTextColor(m_error, systemColor(SystemColor::Red, colorSchemeOf(m_error)));
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
}
