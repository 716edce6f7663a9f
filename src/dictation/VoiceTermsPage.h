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
class SettingsDisclosure;
class VoiceLocal;

// The voice tab's vocabulary page: the hot words (built-in terms, then the user's), adding a term, changing or
// deleting the chosen one, taking back a term that is no longer learned, and the switch for learning new terms
// by itself. The store keeps the lists and their rules; the page holds only the text being typed and the term
// being changed, and shows the store's failures and its own.
class VoiceTermsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit VoiceTermsPage(Defaults& defaults, VoiceLocal& local, QWidget* parent = nullptr);

    QLineEdit* wordField() const { return m_word; }
    // "添加", or "保存" while a term is being changed.
    QAbstractButton* addButton() const { return m_add; }
    QListView* termsList() const { return m_terms; }
    // "更多操作": the menu of the chosen term, with "修改" and "删除".
    QAbstractButton* moreButton() const { return m_more; }
    QMenu* termMenu() const { return m_menu; }
    SettingsDisclosure* rejectedDisclosure() const { return m_rejectedDisclosure; }
    QListView* rejectedList() const { return m_rejected; }
    QAbstractButton* restoreButton() const { return m_restore; }
    QAbstractButton* autoTermsSwitch() const { return m_autoTerms; }
    QLabel* errorLabel() const { return m_error; }
    const std::optional<QString>& editing() const { return m_editing; }

    // The menu's and the rejected list's actions on a term.
    void edit(const QString& term);
    void remove(const QString& term);
    void restore(const QString& term);

protected:
    // The red of the error line follows an appearance switch.
    void changeEvent(QEvent* event) override;

signals:
    // A change the page asked the store for has finished and its outcome shows.
    void settled();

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
    SettingsDisclosure* m_rejectedDisclosure = nullptr;
    QAbstractButton* m_autoTerms = nullptr;
    QLabel* m_error = nullptr;
};
