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
// in a manage sheet. Signing in is not offered yet. Follows the client's session on every change.
class AccountSettings : public SettingsPage {
    Q_OBJECT
public:
    // relay null: RelayClient::shared().
    explicit AccountSettings(Defaults& defaults, RelayClient* relay = nullptr, QWidget* parent = nullptr);

    // The e-mail's first character, upper-cased ("" for an empty e-mail).
    static QString initial(const QString& email);

    bool signedIn() const { return m_signedIn; }
    bool busy() const { return m_busy; }
    // The signed-in block's parts; null while signed out.
    QLabel* avatar() const { return m_avatar; }
    QLabel* emailLabel() const { return m_email; }
    QAbstractButton* manageButton() const { return m_manage; }
    // The signed-out block's title; null while signed in.
    QLabel* signedOutTitle() const { return m_signedOutTitle; }
    // The last logout failure under the page (hidden when there is none).
    QLabel* errorLabel() const { return m_error; }

    // The manage sheet, made when first opened.
    QDialog* sheet() const { return m_sheet; }
    QAbstractButton* logoutButton() const { return m_logout; }
    QAbstractButton* closeButton() const { return m_close; }
    QLabel* sheetErrorLabel() const { return m_sheetError; }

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
    bool m_signedIn = false;
    bool m_busy = false;
    std::optional<QString> m_errorText;
    QLabel* m_avatar = nullptr;
    QLabel* m_email = nullptr;
    QAbstractButton* m_manage = nullptr;
    QLabel* m_signedOutTitle = nullptr;
    QLabel* m_error = nullptr;
    QDialog* m_sheet = nullptr;
    QAbstractButton* m_logout = nullptr;
    QAbstractButton* m_close = nullptr;
    QLabel* m_sheetError = nullptr;
};
