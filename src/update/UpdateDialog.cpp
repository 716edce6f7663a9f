/*
 * Shows an update session in one dialog, built on first use and then reused. The show methods fill
 * in the texts and call present, which picks the visible widgets for the view and records it in
 * m_showing. An offer is answered once, through chose: the buttons go through choose, while
 * closing the window or Escape goes through the rejected handler, and both move m_showing off
 * Update before they emit. Progress and status texts reach only a window that is already visible,
 * so a quiet download opens none.
 */
#include "update/UpdateDialog.h"

#include "ui/DialogPlacement.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 420;

QLabel* wrappedLabel(QWidget* parent) {
    QLabel* label = plainLabel({}, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(QObject* parent) : UpdateUserDriver(parent) {
}

UpdateDialog::~UpdateDialog() {
    // The window is created without a parent, so no other object deletes it.
    delete m_window;
}

void UpdateDialog::ensureWindow() {
    // The show methods call this before they touch a label, since the widgets do not exist until
    // the first use.
    if (m_window)
        return;
    m_window = new QDialog;
    m_window->setObjectName(QStringLiteral("update-dialog"));
    m_window->setWindowTitle(tx("Marlune 更新").displayString());
    m_window->setFixedWidth(kWidth);
    auto* stack = new QVBoxLayout(m_window);
    stack->setContentsMargins(20, 18, 20, 16);
    stack->setSpacing(10);
    m_heading = wrappedLabel(m_window);
    m_heading->setFont(marluneFont(15, QFont::DemiBold));
    stack->addWidget(m_heading);
    m_notes = new QPlainTextEdit(m_window); // plain text: the notes are never read as markup
    m_notes->setReadOnly(true);
    m_notes->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_notes->setFixedHeight(140);
    stack->addWidget(m_notes);
    m_status = wrappedLabel(m_window);
    stack->addWidget(m_status);
    m_progress = new QProgressBar(m_window);
    m_progress->setTextVisible(false);
    stack->addWidget(m_progress);

    auto* buttons = new QHBoxLayout;
    m_skip = new QPushButton(m_window);
    m_installOnQuit = new QPushButton(m_window);
    m_installNow = new QPushButton(m_window);
    m_close = new QPushButton(m_window);
    buttons->addWidget(m_skip);
    buttons->addStretch(1);
    buttons->addWidget(m_installOnQuit);
    buttons->addWidget(m_installNow);
    buttons->addWidget(m_close);
    stack->addLayout(buttons);

    connect(m_skip, &QAbstractButton::clicked, this, [this] { choose(UpdateChoice::Skip); });
    connect(m_installOnQuit, &QAbstractButton::clicked, this,
            [this] { choose(UpdateChoice::InstallOnQuit); });
    connect(m_installNow, &QAbstractButton::clicked, this,
            [this] { choose(UpdateChoice::InstallAndRelaunch); });
    // Goes through reject like Escape does, so one handler covers every way of closing.
    connect(m_close, &QAbstractButton::clicked, m_window, &QDialog::reject);
    // The window's own close and Escape: an update left unanswered is dismissed.
    connect(m_window, &QDialog::rejected, this, [this] {
        // Cleared before the signal, so a close() made in answer to it finds no open offer.
        // Closing during a check or a download emits nothing: the session goes on without the
        // window.
        const Showing was = std::exchange(m_showing, Showing::Nothing);
        if (!m_closing && was == Showing::Update)
            emit chose(UpdateChoice::Dismiss);
    });
}

void UpdateDialog::present(Showing showing) {
    ensureWindow();
    m_showing = showing;
    // Reads the text of the notes, so they must be filled in before present is called. An offer
    // without notes shows no empty box.
    m_notes->setVisible(showing == Showing::Update && !m_notes->toPlainText().isEmpty());
    m_progress->setVisible(showing == Showing::Status || showing == Showing::Checking);
    for (QPushButton* choice : {m_skip, m_installOnQuit, m_installNow})
        choice->setVisible(showing == Showing::Update);
    // The other views have no close button of their own, but the window's own close still works
    // there.
    m_close->setVisible(showing == Showing::Message);
    // The texts are set again for each view, so they follow a change of the interface language
    // although the buttons are built once.
    m_skip->setText(tx("跳过此版本").displayString());
    m_installOnQuit->setText(tx("退出时安装").displayString());
    m_installNow->setText(tx("立即安装并重新打开").displayString());
    m_close->setText(tx("关闭").displayString());
    (showing == Showing::Update ? m_installNow : m_close)->setDefault(true);
    // After the visibility changes, so the height fits the widgets now shown; the width is fixed.
    m_window->adjustSize();
    // A window already on screen keeps its place when the view changes. Bringing it forward is
    // left to activate.
    if (!m_window->isVisible()) {
        presentAbove(m_window); // above the window the user is in
        m_window->show();
    }
}

void UpdateDialog::showChecking() {
    ensureWindow();
    m_heading->setText(tx("正在检查更新…").displayString());
    m_status->clear();
    m_notes->clear();
    m_progress->setRange(0, 0); // busy
    present(Showing::Checking);
    // Must follow present, because activate ignores a window that is not visible.
    activate();
}

void UpdateDialog::showUpdate(const FoundUpdate& update, bool downloaded) {
    ensureWindow();
    m_heading->setText(tx("Marlune {0} 可以安装", update.displayVersion).displayString());
    m_notes->setPlainText(update.notes);
    m_status->setText(downloaded ? tx("更新已准备好").displayString() : QString());
    present(Showing::Update);
}

void UpdateDialog::showProgress(qint64 received, qint64 total) {
    if (!m_window || !m_window->isVisible())
        return;
    if (m_showing != Showing::Status)
        present(Showing::Status);
    // Percent: the bar's range is an int.
    m_progress->setRange(0, 100);
    // Multiplied as qint64 before the cast: 5,000,000 of 20,000,000 bytes gives 25. An unknown
    // total of 0 gives 0 instead of a division by zero.
    m_progress->setValue(total > 0 ? int(received * 100 / total) : 0);
    m_status->setText(tx("正在下载更新…").displayString() + QLatin1Char(' ') + L10n::bytes(received) +
                      QStringLiteral(" / ") + L10n::bytes(total));
}

void UpdateDialog::showStatus(const LocalizedText& text) {
    // A user who has closed the window is not shown it again for a mere status. showMessage does
    // reopen it, so the outcome is still seen.
    if (!m_window || !m_window->isVisible())
        return;
    m_progress->setRange(0, 0);
    m_status->setText(text.displayString());
    present(Showing::Status);
}

void UpdateDialog::showMessage(const LocalizedText& text) {
    ensureWindow();
    m_heading->setText(text.displayString());
    m_status->clear();
    present(Showing::Message);
    activate();
}

void UpdateDialog::activate() {
    if (!m_window || !m_window->isVisible())
        return;
    presentAbove(m_window); // shown: forward again, with the focus
}

void UpdateDialog::close() {
    if (!m_window)
        return;
    // reject emits rejected before it returns. The flag tells the handler that the program closed
    // the window, so no Dismiss is sent for it.
    m_closing = true;
    m_window->reject();
    m_closing = false;
    m_showing = Showing::Nothing;
}

void UpdateDialog::choose(UpdateChoice choice) {
    // Only an open offer can be answered, so a second click emits nothing.
    if (m_showing != Showing::Update)
        return;
    // Moved off Update before the signal: if the user closes the window from now on, that is not
    // reported as a second answer.
    m_showing = Showing::Status;
    for (QPushButton* button : {m_skip, m_installOnQuit, m_installNow})
        button->setVisible(false);
    // Comes last, since the receiver may call close or showStatus on this dialog straight away.
    emit chose(choice);
}
