#pragma once

#include "ui/SettingsPage.h"

#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <QCoroTask>

#include <optional>

class FileReveal;
class PasteBoard;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;

class QPlainTextEdit;
class SettingsDisclosure;
class VoiceController;
class VoiceHistoryPageModel;
class VoiceLocal;
struct VoiceHistory;

// The voice tab's history page: the dictation history, searchable by text and date, one entry at a time shown
// whole below the list with its actions: copy, delete (after a confirmation), reveal the kept recording, and
// confirm again the delivery of a polished text whose confirmation never completed. The page owns no data; it
// shows the store's history and failures and its own failures beside them.
class VoiceHistoryPage : public SettingsPage {
    Q_OBJECT
public:
    // board, reveal null: their shared() services.
    VoiceHistoryPage(Defaults& defaults, VoiceLocal& local, VoiceController& controller,
                     PasteBoard* board = nullptr, FileReveal* reveal = nullptr, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QAbstractButton* clearButton() const { return m_clear; }
    QLabel* errorLabel() const { return m_error; }
    QListView* list() const { return m_list; }
    VoiceHistoryPageModel* model() const { return m_model; }
    // The shown entry's parts.
    QLabel* draftLabel() const { return m_draft; }
    QAbstractButton* reconcileButton() const { return m_reconcile; }
    QAbstractButton* copyButton() const { return m_copy; }
    QAbstractButton* deleteButton() const { return m_delete; }
    QAbstractButton* revealButton() const { return m_reveal; }
    QPlainTextEdit* textView() const { return m_text; }
    SettingsDisclosure* rawDisclosure() const { return m_rawDisclosure; }
    QPlainTextEdit* rawView() const { return m_raw; }
    // The delete confirmation while it is open, else null.
    QMessageBox* confirmation() const { return m_confirm; }
    const QSet<QUuid>& deleteIDs() const { return m_deleteIDs; }
    // The entry shown below the list, if any.
    std::optional<QUuid> shownID() const { return m_shownID; }
    void showEntry(const QUuid& id);

protected:
    // The red of the error line follows an appearance switch.
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildDetail();
    void listChanged();
    void syncDetail();
    const VoiceHistory* shown() const;
    void askDelete(QSet<QUuid> ids);
    void setError(std::optional<QString> error);
    QCoro::Task<void> deleteConfirmed(QSet<QUuid> ids);
    QCoro::Task<void> reconcile(VoiceHistory entry);

    VoiceLocal& m_local;
    VoiceController& m_controller;
    PasteBoard& m_board;
    FileReveal& m_revealer;
    VoiceHistoryPageModel* m_model = nullptr;
    std::optional<QUuid> m_shownID;
    QSet<QUuid> m_deleteIDs;
    std::optional<QString> m_errorText;

    QLineEdit* m_search = nullptr;
    QAbstractButton* m_clear = nullptr;
    QLabel* m_error = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_detail = nullptr;
    QLabel* m_date = nullptr;
    QLabel* m_draft = nullptr;
    QAbstractButton* m_reconcile = nullptr;
    QAbstractButton* m_copy = nullptr;
    QAbstractButton* m_delete = nullptr;
    QAbstractButton* m_reveal = nullptr;
    QPlainTextEdit* m_text = nullptr;
    SettingsDisclosure* m_rawDisclosure = nullptr;
    QPlainTextEdit* m_raw = nullptr;
    QPointer<QMessageBox> m_confirm;
};
