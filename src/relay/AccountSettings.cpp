/*
 * Builds the account page from the relay client's session and runs the logout from a window-modal
 * sheet. rebuildBlock() runs once in the constructor and again on sessionChanged, swapping the
 * block above the error label. The sheet is made on first opening and kept, so its widget pointers
 * are null until then and the helpers accept that. logout() brackets the client's call with
 * setBusy(), which locks the sheet, and setError(), which writes one text to page and sheet. The
 * page turns to its signed-out form through sessionChanged, not through logout() itself.
 */
#include "relay/AccountSettings.h"

#include "l10n/Graphemes.h"
#include "l10n/Localization.h"
#include "relay/RelayClient.h"
#include "ui/DialogPlacement.h"
#include "ui/MarluneAppearance.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* smallSecondary(const QString& text) {
    auto* label = plainLabel(text);
    label->setFont(marluneFont(12));
    label->setWordWrap(true);
    setSecondary(label);
    return label;
}

// A failure text from the service: plain, selectable, in orange.
// Outside texts are shown up to this many characters: a service's failure text has no other bound.
constexpr int kShownGraphemes = 500;

// Comparing lengths tells whether anything was cut: 500 graphemes come back unchanged, 501 come
// back as the first 500 followed by "…".
QString bounded(const QString& text) {
    const QString shown = firstGraphemes(text, kShownGraphemes);
    return shown.size() < text.size() ? shown + QStringLiteral("…") : shown;
}

// Its width is the layout's to give: a long unbroken text is cut, never widening the page.
void keepWithinWidth(QLabel* label) {
    // Ignored takes the text's width out of the layout's reckoning, so the surrounding layout has
    // to give the label its room.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(1);
}

QLabel* makeErrorLabel() {
    auto* label = plainLabel(QString());
    label->setWordWrap(true);
    keepWithinWidth(label);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    return label;
}

// Exactly 420 wide and as high as its content at that width (which grows with a failure text).
void fitSheet(QWidget* sheet) {
    QLayout* layout = sheet->layout();
    // Brings pending layout changes into effect first, so the height below is measured on the
    // current content.
    layout->activate();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(420) : layout->totalSizeHint().height();
    sheet->setFixedSize(420, height);
}

// A null label is accepted because setError() also passes the sheet's label, which does not exist
// before the sheet does. Visibility follows the optional, not the text: no error hides the label,
// while an error with an empty text would still show it.
void showError(QLabel* label, const std::optional<QString>& error) {
    if (!label)
        return;
    setTextColor(label, systemColor(SystemColor::Orange, colorSchemeOf(label)));
    label->setText(bounded(error.value_or(QString())));
    label->setVisible(error.has_value());
}

QColor accentTint(const QWidget* widget) {
    QColor accent = widget->palette().color(QPalette::Highlight);
    accent.setAlphaF(0.1f);
    return accent;
}

// The e-mail's initial in a faint accent circle.
class Avatar : public QLabel {
public:
    explicit Avatar(const QString& initial) : QLabel(initial) {
        setTextFormat(Qt::PlainText);
        setFixedSize(43, 43);
        setAlignment(Qt::AlignCenter);
        setFont(marluneFont(20));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner scope ends this painter before QLabel opens its own, as Qt allows one
            // active painter on a widget at a time. The circle comes first so that the letter lies
            // over it.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(accentTint(this));
            painter.drawEllipse(QRectF(rect()));
        }
        QLabel::paintEvent(event);
    }
};

// The signed-out block's person symbol on a faint accent square.
class PersonBadge : public QWidget {
public:
    PersonBadge() { setFixedSize(54, 54); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 15, 15);
        painter.fillPath(shape, accentTint(this));
        const qreal side = 29;
        // Centres the symbol: (54 - 29) / 2 leaves 12.5 on each side.
        painter.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2),
                           symbolPixmap(QStringLiteral("person-crop-circle"), side,
                                        palette().color(QPalette::Highlight), devicePixelRatioF()));
    }
};

// The manage sheet refuses to close (Escape, its close button, the window manager's) while a logout runs.
class ManageSheet : public QDialog {
public:
    using QDialog::QDialog;
    bool locked = false;

    // QDialog turns Escape and a window close into reject(), and ignores the close event if the
    // dialog is still visible afterwards, so this one override covers them. done() does not pass
    // through here, which lets logout() close the sheet while it is still locked.
    void reject() override {
        if (!locked)
            QDialog::reject();
    }
};

} // namespace

// The client is held by reference and must outlive the page. The stack and the error label have to
// exist before rebuildBlock() inserts above them. The direct call at the end draws the session the
// client already has, since the signal reports later changes.
AccountSettings::AccountSettings(Defaults& defaults, RelayClient* relay, QWidget* parent)
    : SettingsPage(defaults, parent), m_relay(relay ? *relay : RelayClient::shared()) {
    setAccessibleName(tx("Marlune 账号").displayString());
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(19);
    m_error = makeErrorLabel();
    m_error->setObjectName(QStringLiteral("account-error"));
    m_stack->addWidget(m_error);
    connect(&m_relay, &RelayClient::sessionChanged, this, &AccountSettings::rebuildBlock);
    rebuildBlock();
}

// Cuts by grapheme, not by QChar: a letter followed by a combining accent is two QChars but stays
// whole.
QString AccountSettings::initial(const QString& email) {
    return firstGraphemes(email, 1).toUpper();
}

void AccountSettings::rebuildBlock() {
    if (m_block) {
        // Out of the page at once; a signal of one of its buttons may still be running.
        m_block->hide();
        // Losing its parent also takes the old block out of m_stack, so it cannot share the page
        // with the new one while it waits for deletion.
        m_block->setParent(nullptr);
        m_block->deleteLater();
    }
    const std::optional<RelaySession>& session = m_relay.session();
    m_block = session ? signedInBlock(session->email) : signedOutBlock();
    m_stack->insertWidget(0, m_block);
}

QWidget* AccountSettings::signedInBlock(const QString& email) {
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(19);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 1);
    header->setSpacing(12);
    auto* avatar = new Avatar(initial(email));
    avatar->setObjectName(QStringLiteral("account-avatar"));
    header->addWidget(avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    QLabel* address = plainLabel(bounded(email));
    address->setObjectName(QStringLiteral("account-email"));
    address->setFont(marluneFont(13, QFont::Medium));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    keepWithinWidth(address);
    names->addWidget(address);
    names->addWidget(smallSecondary(tx("已保存登录，服务调用时验证").displayString()));
    // The stretch of 1 gives this column the width left by avatar and button; the address label
    // ignores its own size hint and depends on it.
    header->addLayout(names, 1);
    auto* manage = new QPushButton(tx("管理账号").displayString());
    manage->setObjectName(QStringLiteral("account-manage"));
    connect(manage, &QAbstractButton::clicked, this, &AccountSettings::openSheet);
    header->addWidget(manage);
    stack->addLayout(header);

    auto* devices = new SettingsGroup(tx("设备与用量").displayString(), QString());
    devices->addContent(new SettingsRow(tx("已登录设备").displayString(), QString(), comingSoonLabel()));
    devices->addContent(settingsDivider());
    devices->addContent(new SettingsRow(tx("用量详情与限制").displayString(), QString(), comingSoonLabel()));
    stack->addWidget(devices);
    return block;
}

// Has no parent until rebuildBlock() inserts it into the page's stack. The spacing is 0 because
// the gaps differ (16, 8 and 26) and are added one by one.
QWidget* AccountSettings::signedOutBlock() {
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 27, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(new PersonBadge, 0, Qt::AlignHCenter);
    stack->addSpacing(16);
    QLabel* title = plainLabel(tx("一个账号，连接你的工作").displayString());
    title->setObjectName(QStringLiteral("account-signed-out-title"));
    title->setFont(marluneFont(22, QFont::Medium));
    stack->addWidget(title, 0, Qt::AlignHCenter);
    stack->addSpacing(8);
    auto* subtitle = smallSecondary(tx("整理文字，在手机上接着处理电脑会话。").displayString());
    subtitle->setAlignment(Qt::AlignHCenter);
    stack->addWidget(subtitle); // the full width: a wrapped text centred in it
    stack->addSpacing(26);

    // Announced, not yet usable: nothing here takes input or acts.
    auto* form = new QWidget;
    form->setFixedWidth(360);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(14);
    auto* emailField = new QVBoxLayout;
    emailField->setSpacing(6);
    auto* emailTitle = plainLabel(tx("邮箱地址").displayString());
    emailTitle->setFont(marluneFont(13, QFont::Medium));
    emailField->addWidget(emailTitle);
    auto* email = new QLineEdit;
    email->setPlaceholderText(tx("邮箱地址").displayString());
    email->setAccessibleName(tx("邮箱地址").displayString());
    email->setMinimumHeight(30);
    email->setEnabled(false);
    emailField->addWidget(email);
    fields->addLayout(emailField);
    auto* signIn = new QPushButton(tx("敬请期待").displayString());
    signIn->setMinimumHeight(30);
    signIn->setEnabled(false);
    fields->addWidget(signIn);
    fields->addWidget(
        smallSecondary(tx("官方邮箱登录即将开放；无需登录也能使用本地转写和电脑端功能。").displayString()));
    stack->addWidget(form, 0, Qt::AlignHCenter);
    return block;
}

// Closing hides the sheet without deleting it, so a later click shows the same one again, with the
// error text it last had.
void AccountSettings::openSheet() {
    if (!m_sheet)
        m_sheet = makeSheet();
    presentAbove(m_sheet);
    m_sheet->show();
}

// The page is the sheet's parent and deletes it with itself. This also fills m_sheetError,
// m_logout and m_close, which setBusy() and setError() skip while null.
QDialog* AccountSettings::makeSheet() {
    auto* sheet = new ManageSheet(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint);
    sheet->setObjectName(QStringLiteral("account-manage-sheet"));
    sheet->setFont(marluneFont(13));
    sheet->setWindowTitle(tx("管理账号").displayString());
    sheet->setWindowModality(Qt::WindowModal);
    auto* stack = new QVBoxLayout(sheet);
    stack->setContentsMargins(23, 23, 23, 23);
    stack->setSpacing(16);
    auto* title = plainLabel(tx("管理账号").displayString());
    title->setFont(marluneFont(17, QFont::Medium));
    stack->addWidget(title);
    stack->addWidget(new SettingsRow(tx("变更邮箱").displayString(), QString(), comingSoonLabel()));
    stack->addWidget(new SettingsRow(tx("注销账号").displayString(), QString(), comingSoonLabel()));
    stack->addWidget(settingsDivider());
    stack->addWidget(smallSecondary(tx("退出不删除本地草稿或项目文件。").displayString()));
    m_sheetError = makeErrorLabel();
    m_sheetError->setObjectName(QStringLiteral("account-sheet-error"));
    stack->addWidget(m_sheetError);
    showError(m_sheetError, m_errorText);

    auto* buttons = new QHBoxLayout;
    auto* logoutButton = new QPushButton(tx("退出登录").displayString());
    // Push buttons in a dialog are auto-default; with this off on both, Enter triggers neither a
    // logout nor a close.
    logoutButton->setAutoDefault(false);
    logoutButton->setObjectName(QStringLiteral("account-logout"));
    m_logout = logoutButton;
    connect(logoutButton, &QAbstractButton::clicked, this, [this] { logout(); });
    buttons->addWidget(logoutButton);
    buttons->addStretch(1);
    auto* closeButton = new QPushButton(tx("关闭").displayString());
    closeButton->setAutoDefault(false);
    closeButton->setObjectName(QStringLiteral("account-close"));
    m_close = closeButton;
    connect(closeButton, &QAbstractButton::clicked, sheet, &QDialog::reject);
    buttons->addWidget(closeButton);
    stack->addLayout(buttons);
    fitSheet(sheet);
    return sheet;
}

// Suspends once, at the client's call. On success the client's session is already cleared and
// sessionChanged has redrawn the page by the time this resumes, so the sheet is what is left to
// close. On failure the sheet stays open with the error and is unlocked for another try.
QCoro::Task<void> AccountSettings::logout() {
    if (m_busy)
        co_return;
    // The logout is not the page's: a closed window or another tab lets it finish, and it touches the page
    // afterwards only while the page exists.
    QPointer<AccountSettings> self(this);
    RelayClient* relay = &m_relay;
    setBusy(true);
    setError(std::nullopt);
    const RelayResult<void> result = co_await relay->logout(std::nullopt);
    if (!self)
        co_return;
    if (result) {
        // The sheet is still locked here, so reject() would refuse to close it.
        if (m_sheet)
            m_sheet->done(QDialog::Accepted);
        setBusy(false);
    } else {
        setError(result.error().description());
        setBusy(false);
    }
}

// Keeps the flag, the sheet's lock and both buttons in step. The cast holds because m_sheet is set
// from makeSheet() alone, which makes a ManageSheet; a null pointer stays null through it.
void AccountSettings::setBusy(bool busy) {
    m_busy = busy;
    if (auto* sheet = static_cast<ManageSheet*>(m_sheet))
        sheet->locked = busy;
    if (m_logout)
        m_logout->setEnabled(!busy);
    if (m_close)
        m_close->setEnabled(!busy);
}

// The text is stored as well as shown, so makeSheet() can start from it. Fitting comes last
// because a shown, hidden or longer text changes the sheet's height.
void AccountSettings::setError(std::optional<QString> error) {
    m_errorText = std::move(error);
    showError(m_error, m_errorText);
    showError(m_sheetError, m_errorText);
    if (m_sheet)
        fitSheet(m_sheet);
}
