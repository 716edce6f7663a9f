#pragma once

#include "ui/SettingsPage.h"

#include <QCoroTask>

#include <optional>

class QAbstractButton;
class QDialog;
class QLabel;
class QVBoxLayout;
class RelayClient;

// The account tab's page: whether a relay login is stored for this desktop and its e-mail, and the logout
// in a manage sheet. Signing in is not offered yet. Follows the client's session on every change. Its controls
// are named "account-…": signed in, avatar, email and the button manage; signed out, the title signed-out-title;
// the label error under the page; the manage sheet (made when first opened) manage-sheet, with sheet-error and
// the buttons logout and close.
class AccountSettings : public SettingsPage {
    Q_OBJECT
public:
    // relay null: RelayClient::shared().
    explicit AccountSettings(Defaults& defaults, RelayClient* relay = nullptr, QWidget* parent = nullptr);

    // The e-mail's first character, upper-cased ("" for an empty e-mail).
    static QString initial(const QString& email);

private:
    void rebuildBlock();
    QWidget* signedInBlock(const QString& email);
    QWidget* signedOutBlock();
    void openSheet();
    QDialog* makeSheet();
    QCoro::Task<void> logout();
    void setBusy(bool busy);
    void setError(std::optional<QString> error);

    RelayClient& m_relay;
    QVBoxLayout* m_stack = nullptr;
    QWidget* m_block = nullptr;
    bool m_busy = false;
    std::optional<QString> m_errorText;
    QLabel* m_error = nullptr;
    QDialog* m_sheet = nullptr;
    QAbstractButton* m_logout = nullptr;
    QAbstractButton* m_close = nullptr;
    QLabel* m_sheetError = nullptr;
};
