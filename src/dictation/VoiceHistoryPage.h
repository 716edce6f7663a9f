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
// shows the store's history and failures and its own failures beside them. Its controls are named
// "voice-history-…": the field search, the button clear, the label error, the list list; the shown entry entry,
// with the label draft, the buttons reconcile, copy, delete, reveal, the text text, the disclosure raw-section
// with the text raw; the delete confirmation, while open, confirm.
class VoiceHistoryPage : public SettingsPage {
    Q_OBJECT
public:
    // board, reveal null: their shared() services.
    VoiceHistoryPage(Defaults& defaults, VoiceLocal& local, VoiceController& controller,
                     PasteBoard* board = nullptr, FileReveal* reveal = nullptr, QWidget* parent = nullptr);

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
    QAbstractButton* m_reveal = nullptr;
    QPlainTextEdit* m_text = nullptr;
    SettingsDisclosure* m_rawDisclosure = nullptr;
    QPlainTextEdit* m_raw = nullptr;
    QPointer<QMessageBox> m_confirm;
};
