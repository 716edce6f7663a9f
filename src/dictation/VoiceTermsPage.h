#pragma once

#include "ui/SettingsPage.h"

#include <QString>

#include <QCoroTask>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QStringListModel;
class VoiceLocal;

// The voice tab's vocabulary page: the hot words (built-in terms, then the user's), adding a term, changing or
// deleting the chosen one, taking back a term that is no longer learned, and the switch for learning new terms
// by itself. The store keeps the lists and their rules; the page holds only the text being typed and the term
// being changed, and shows the store's failures and its own. Each change it asked the store for is logged at
// debug level under "app.marlune.desktop.settings" once its outcome shows. Its controls are named
// "voice-terms-…": the field word, the button add ("保存" while a term is being changed), the list list, the button
// more with its menu menu ("修改", "删除"), the disclosure rejected-section with the list rejected and the button
// restore, the switch learn, the label error.
class VoiceTermsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit VoiceTermsPage(Defaults& defaults, VoiceLocal& local, QWidget* parent = nullptr);

    // The menu's and the rejected list's actions on a term.
    void edit(const QString& term);
    void remove(const QString& term);
    void restore(const QString& term);

protected:
    // The red of the error line follows an appearance switch.
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildEntry();
    QWidget* buildTerms();
    QWidget* buildRejected();
    void sync();
    void setError(std::optional<QString> error);
    std::optional<QString> currentTerm(const QListView* list) const;
    QCoro::Task<void> save();
    QCoro::Task<void> rejectTerm(QString term);
    QCoro::Task<void> restoreTerm(QString term);

    VoiceLocal& m_local;
    std::optional<QString> m_editing;
    std::optional<QString> m_errorText;

    QLineEdit* m_word = nullptr;
    QAbstractButton* m_add = nullptr;
    QStringListModel* m_termsModel = nullptr;
    QListView* m_terms = nullptr;
    QAbstractButton* m_more = nullptr;
    QMenu* m_menu = nullptr;
    QStringListModel* m_rejectedModel = nullptr;
    QListView* m_rejected = nullptr;
    QAbstractButton* m_restore = nullptr;
    QLabel* m_error = nullptr;
};
