/*
 * Builds the vocabulary page and passes the user's changes on to the store. Changes run as
 * coroutines that wait for the store and then show or clear the error line. The lists are not
 * altered by these coroutines: the store's signals call sync, which reads both lists again and
 * updates the buttons that depend on a chosen term. Choosing a term to change sets m_editing, and
 * that decides whether save adds a new term or replaces an old one.
 */
#include "dictation/VoiceTermsPage.h"

#include "l10n/Localization.h"
#include "platform/Log.h"
#include "speech/VoiceLocal.h"
#include "speech/VoiceSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/PlainLabel.h"
#include "ui/SettingsSwitch.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QListView* termList(QStringListModel* model, int height) {
    auto* list = new QListView;
    list->setModel(model);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    list->setTextElideMode(Qt::ElideRight);
    list->setFixedHeight(height);
    return list;
}

// The list as the store has it, the chosen term kept chosen while it stays.
void refill(QListView* list, QStringListModel* model, const QStringList& terms) {
    // The chosen text is read first, because setting a new string list resets the model and drops
    // the current index. An unchanged list is left alone, which also keeps its scroll position.
    const QString chosen = list->currentIndex().data().toString();
    if (model->stringList() == terms)
        return;
    model->setStringList(terms);
    // The term is found again by its text, not its row: if "Qt" moves from row 4 to row 2, row 2
    // becomes current. If it is gone, nothing is chosen.
    const int row = terms.indexOf(chosen);
    if (row >= 0)
        list->setCurrentIndex(model->index(row));
}

} // namespace

VoiceTermsPage::VoiceTermsPage(Defaults& defaults, VoiceLocal& local, QWidget* parent)
    : SettingsPage(defaults, parent), m_local(local) {
    setAccessibleName(tx("自定义词库").displayString());
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* group = new SettingsGroup(tx("自定义词库").displayString(), QString(), this);
    stack->addWidget(group);

    // The build methods create the models, lists and buttons that sync uses, so they must run
    // before the first sync at the end.
    group->addContent(buildEntry());
    group->addContent(settingsDivider());
    group->addContent(buildTerms());
    group->addContent(settingsDivider());
    group->addContent(buildRejected());
    group->addContent(settingsDivider());

    auto* autoTerms = new SettingsSwitch(tx("自动学习新词").displayString());
    autoTerms->setObjectName(QStringLiteral("voice-terms-learn"));
    // The stored value is set before the signal is connected, so opening the page does not write
    // the setting back.
    autoTerms->setChecked(Setting::voiceAutoTerms.value(this->defaults()));
    connect(autoTerms, &QAbstractButton::toggled, this,
            [this](bool on) { Setting::voiceAutoTerms.set(on, this->defaults()); });
    group->addContent(new SettingsRow(tx("自动学习新词").displayString(),
                                      tx("实验功能，可手动修正收录结果").displayString(), autoTerms));

    m_error = plainLabel();
    m_error->setObjectName(QStringLiteral("voice-terms-error"));
    m_error->setWordWrap(true);
    // With the width hint ignored and a minimum of one pixel, a long message wraps within the page
    // instead of widening it.
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_error->setMinimumWidth(1);
    m_error->setContentsMargins(0, 0, 0, 10);
    m_error->hide();
    group->addContent(m_error);

    // Either signal refreshes both lists; refill makes this cheap for the one that did not change.
    connect(&m_local, &VoiceLocal::termsChanged, this, &VoiceTermsPage::sync);
    connect(&m_local, &VoiceLocal::rejectedChanged, this, &VoiceTermsPage::sync);
    connect(&m_local, &VoiceLocal::errorChanged, this, [this] {
        setError(m_local.errorText().isEmpty() ? std::nullopt : std::optional<QString>(m_local.errorText()));
    });
    // An error that the store already had before this page existed sends no new signal, so it is
    // picked up here.
    if (!m_local.errorText().isEmpty())
        setError(m_local.errorText());
    sync();
}

QWidget* VoiceTermsPage::buildEntry() {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 12, 0, 12);
    m_word = new QLineEdit;
    m_word->setObjectName(QStringLiteral("voice-terms-word"));
    m_word->setPlaceholderText(tx("人名、产品名或代码术语").displayString());
    m_word->setAccessibleName(tx("人名、产品名或代码术语").displayString());
    line->addWidget(m_word, 1);
    // Return in the field adds nothing: only the button saves, so the button never becomes a default one.
    auto* add = new QPushButton(tx("添加").displayString());
    add->setAutoDefault(false);
    add->setDefault(false);
    add->setObjectName(QStringLiteral("voice-terms-add"));
    m_add = add;
    line->addWidget(add);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(add, &QAbstractButton::clicked, this, [this] { save(); });
    return row;
}

QWidget* VoiceTermsPage::buildTerms() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    // The view does not own its model, so the page is made its parent.
    m_termsModel = new QStringListModel(this);
    m_terms = termList(m_termsModel, 220);
    m_terms->setObjectName(QStringLiteral("voice-terms-list"));
    m_terms->setAccessibleName(tx("自定义词库").displayString());
    m_terms->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(m_terms);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("voice-terms-menu"));
    QAction* change = m_menu->addAction(tx("修改").displayString());
    QAction* drop = m_menu->addAction(tx("删除").displayString());
    // The term is looked up when the action fires, so both ways of opening the menu, the button
    // and the right click, act on the list's current term.
    connect(change, &QAction::triggered, this, [this] {
        if (const std::optional<QString> term = currentTerm(m_terms))
            edit(*term);
    });
    connect(drop, &QAction::triggered, this, [this] {
        if (const std::optional<QString> term = currentTerm(m_terms))
            remove(*term);
    });

    auto* more = new QToolButton;
    more->setText(QStringLiteral("…"));
    more->setAccessibleName(tx("更多操作").displayString());
    more->setToolTip(tx("更多操作").displayString());
    more->setAutoRaise(true);
    more->setFixedWidth(26);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    more->setMenu(m_menu);
    more->setObjectName(QStringLiteral("voice-terms-more"));
    m_more = more;
    column->addWidget(more, 0, Qt::AlignRight);

    connect(m_terms, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A right click on the empty part of the list opens no menu. On a term, that term is made
        // current first, since the menu's actions work on the current one.
        const QModelIndex index = m_terms->indexAt(at);
        if (!index.isValid())
            return;
        m_terms->setCurrentIndex(index);
        // The position comes in viewport coordinates, so the viewport and not the list has to map
        // it to the screen.
        m_menu->popup(m_terms->viewport()->mapToGlobal(at));
    });
    // The selection model exists because termList has already set the model. Giving the view
    // another model later would replace it, and this connection would no longer follow the list.
    connect(m_terms->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { m_more->setEnabled(currentTerm(m_terms).has_value()); });
    return box;
}

QWidget* VoiceTermsPage::buildRejected() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    m_rejectedModel = new QStringListModel(this);
    m_rejected = termList(m_rejectedModel, 120);
    m_rejected->setObjectName(QStringLiteral("voice-terms-rejected"));
    m_rejected->setAccessibleName(tx("不再学习的词").displayString());
    column->addWidget(m_rejected);
    auto* restore = new QPushButton(tx("恢复学习").displayString());
    restore->setAutoDefault(false);
    restore->setObjectName(QStringLiteral("voice-terms-restore"));
    m_restore = restore;
    column->addWidget(restore, 0, Qt::AlignRight);
    connect(restore, &QAbstractButton::clicked, this, [this] {
        // The local button named restore hides the method of the same name, hence the explicit
        // this.
        if (const std::optional<QString> term = currentTerm(m_rejected))
            this->restore(*term);
    });
    connect(m_rejected->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { m_restore->setEnabled(currentTerm(m_rejected).has_value()); });
    auto* section = new SettingsDisclosure(tx("不再学习的词").displayString(), content, false);
    section->setObjectName(QStringLiteral("voice-terms-rejected-section"));
    return section;
}

// Gives no value when the list has no current row, which is also what disables the buttons that
// need a term.
std::optional<QString> VoiceTermsPage::currentTerm(const QListView* list) const {
    const QModelIndex index = list->currentIndex();
    if (!index.isValid())
        return std::nullopt;
    return index.data().toString();
}

void VoiceTermsPage::sync() {
    refill(m_terms, m_termsModel, m_local.hotwords());
    refill(m_rejected, m_rejectedModel, m_local.rejected());
    // A model reset clears the current index without sending currentChanged, so the buttons are
    // set here as well as in the selection handlers.
    m_more->setEnabled(currentTerm(m_terms).has_value());
    m_restore->setEnabled(currentTerm(m_rejected).has_value());
}

// Puts the term into the entry field and remembers its old spelling, which save passes to the
// store as the term to replace. Nothing is stored until the button is pressed.
void VoiceTermsPage::edit(const QString& term) {
    m_word->setText(term);
    m_editing = term;
    m_add->setText(tx("保存").displayString());
}

void VoiceTermsPage::remove(const QString& term) {
    rejectTerm(term);
}

void VoiceTermsPage::restore(const QString& term) {
    restoreTerm(term);
}

// The page may be destroyed while the store works, so the guarded pointer is checked after the
// wait and no member is touched before that. The term being replaced is copied first, because
// m_editing can change in the meantime.
QCoro::Task<void> VoiceTermsPage::save() {
    QPointer<VoiceTermsPage> self(this);
    VoiceLocal* local = &m_local;
    const std::optional<QString> replacing = m_editing;
    const VoiceResult<void> saved = co_await local->add(m_word->text(), replacing);
    if (!self)
        co_return;
    if (!saved) {
        // The text and the change in progress stay, so the user can mend the term.
        setError(saved.error().errorDescription());
        qCDebug(lcSettings, "vocabulary change settled: add failed");
        co_return;
    }
    setError(std::nullopt);
    // Only the change this save was for ends; a "修改" chosen meanwhile keeps its own.
    if (m_editing == replacing) {
        m_word->clear();
        m_editing.reset();
        m_add->setText(tx("添加").displayString());
    }
    qCDebug(lcSettings, "vocabulary change settled: added");
}

// The term is taken by value so that the coroutine owns it; a reference could outlive the caller's
// string once the coroutine is suspended.
QCoro::Task<void> VoiceTermsPage::rejectTerm(QString term) {
    QPointer<VoiceTermsPage> self(this);
    VoiceLocal* local = &m_local;
    const VoiceResult<void> done = co_await local->reject(std::move(term));
    if (!self)
        co_return;
    // A failed deletion shows a fixed message here, whereas adding and restoring show the store's
    // own description. Success clears any earlier error.
    setError(done ? std::nullopt : std::optional<QString>(tx("删除失败。").displayString()));
    qCDebug(lcSettings, "vocabulary change settled: %s", done ? "deleted" : "delete failed");
}

QCoro::Task<void> VoiceTermsPage::restoreTerm(QString term) {
    QPointer<VoiceTermsPage> self(this);
    VoiceLocal* local = &m_local;
    const VoiceResult<void> done = co_await local->restore(std::move(term));
    if (!self)
        co_return;
    setError(done ? std::nullopt : std::optional<QString>(done.error().errorDescription()));
    qCDebug(lcSettings, "vocabulary change settled: %s", done ? "restored" : "restore failed");
}

void VoiceTermsPage::changeEvent(QEvent* event) {
    SettingsPage::changeEvent(event);
    // Setting the same error again recolours the line for the new palette without changing its
    // text or visibility.
    if (event->type() == QEvent::PaletteChange)
        setError(m_errorText);
}

// No value empties and hides the line. The colour is worked out on each call, so it follows the
// label's present colour scheme.
void VoiceTermsPage::setError(std::optional<QString> error) {
    m_errorText = std::move(error);
    setTextColor(m_error, systemColor(SystemColor::Red, colorSchemeOf(m_error)));
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
}
