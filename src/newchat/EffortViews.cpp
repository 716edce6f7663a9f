/*
 * Builds and fills the two effort widgets, a one-line summary and a picker around an EffortTrack.
 * State is pushed in: setState derives texts, visibility and enabled state from its arguments.
 * Input goes the other way: the picker passes on the track's preview and commit signals and turns
 * a reset click into a commit, while its own labels stay as they are until the next setState.
 * Palette changes take a separate path that only redoes the title colour and the reset icon.
 */
#include "newchat/EffortViews.h"

#include "l10n/Localization.h"
#include "newchat/EffortTrack.h"
#include "ui/BusyIndicator.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SecondaryLabel.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

EffortSummary::EffortSummary(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    m_model = plainLabel({}, this);
    m_model->setFont(marluneFont(13));
    m_effort = new SecondaryLabel(QString(), this);
    m_effort->setFont(marluneFont(13));
    m_busy = new BusyIndicator(10, tx("正在保存…").displayString(), this);
    m_chevron = new SymbolView(QStringLiteral("chevron-down"), 9, this);
    m_chevron->setFixedSize(9, 9);
    row->addWidget(m_model, 0, Qt::AlignVCenter);
    row->addWidget(m_effort, 0, Qt::AlignVCenter);
    row->addWidget(m_busy, 0, Qt::AlignVCenter);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // Starts in the syncing state: without settings the effort label is hidden, and with saving
    // false so is the spinner.
    setState(std::nullopt, false, false);
}

void EffortSummary::setState(const std::optional<ReasoningSettings>& settings, bool saving,
                             bool unavailable) {
    // Settings win over unavailable: if the caller still passes settings after a failed read,
    // their model stays on display, and the failure text appears only without any.
    if (settings)
        m_model->setText(settings->displayLabel());
    else
        m_model->setText(unavailable ? tx("模型未读取").displayString() : tx("正在同步…").displayString());
    m_effort->setText(settings ? ReasoningSettings::title(settings->effectiveReasoningEffort) : QString());
    m_effort->setVisible(settings.has_value());
    m_busy->setVisible(saving);
}

QString EffortSummary::modelText() const {
    return m_model->text();
}

// isVisibleTo ignores whether the summary itself is on screen, so the answer follows the last
// setState even before the window is shown; isVisible would report false then.
QString EffortSummary::effortText() const {
    return m_effort->isVisibleTo(this) ? m_effort->text() : QString();
}

bool EffortSummary::showsSpinner() const {
    return m_busy->isVisibleTo(this);
}

EffortPickerContent::EffortPickerContent(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    auto* balance = new QWidget(this); // balances the reset button so the titles stay centred
    balance->setFixedSize(14, 14);
    header->addWidget(balance, 0, Qt::AlignTop);
    // The left side takes 14 px of balance plus 8 px of spacing, the right side 8 px plus the 14
    // px button: 22 px each. Resizing one side means resizing the other.
    header->addSpacing(8);
    header->addStretch(1);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = plainLabel({}, this);
    m_title->setFont(marluneFont(14, QFont::Medium));
    m_title->setAlignment(Qt::AlignHCenter);
    m_model = new SecondaryLabel(QString(), this);
    m_model->setFont(marluneFont(12));
    m_model->setAlignment(Qt::AlignHCenter);
    titles->addWidget(m_title);
    titles->addWidget(m_model);
    header->addLayout(titles);
    header->addStretch(1);
    header->addSpacing(8);
    auto* reset = new QToolButton(this);
    reset->setAutoRaise(true);
    reset->setFixedSize(14, 14);
    reset->setIconSize(QSize(12, 12));
    reset->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    m_reset = reset;
    header->addWidget(m_reset, 0, Qt::AlignTop);
    column->addLayout(header);

    m_track = new EffortTrack(this);
    column->addWidget(m_track);

    // Spinner and text share one container, so hiding it takes the whole line out of the column.
    m_statusRow = new QWidget(this);
    auto* status = new QHBoxLayout(m_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    m_busy = new BusyIndicator(10, tx("正在处理").displayString(), m_statusRow);
    m_status = new SecondaryLabel(QString(), m_statusRow);
    m_status->setFont(marluneFont(11));
    m_status->setWordWrap(true);
    status->addWidget(m_busy, 0, Qt::AlignVCenter);
    status->addWidget(m_status, 1);
    column->addWidget(m_statusRow);

    connect(m_track, &EffortTrack::preview, this, &EffortPickerContent::preview);
    connect(m_track, &EffortTrack::commit, this, &EffortPickerContent::commit);
    // Reset goes straight to commit, with no preview first. The default is empty until setState
    // has received settings, hence the test before the dereference.
    connect(m_reset, &QAbstractButton::clicked, this, [this] {
        if (m_defaultEffort)
            emit commit(*m_defaultEffort);
    });
    // The first colours are set by hand, since changeEvent only reacts to later palette changes.
    paintTitle();
}

void EffortPickerContent::setState(const State& state) {
    // A previewed effort beats the thread's own: with "high" selected and "medium" effective,
    // title and track both show "high".
    const std::optional<QString> shown =
        state.selected ? state.selected
                       : (state.settings ? state.settings->effectiveReasoningEffort : std::nullopt);
    m_title->setText(ReasoningSettings::title(shown));
    m_model->setText(state.settings ? state.settings->displayLabel() : tx("读取会话设置…").displayString());
    m_model->setToolTip(tx("当前会话模型，仅供查看").displayString());

    m_defaultEffort = state.settings ? std::optional<QString>(state.settings->defaultEffort) : std::nullopt;
    m_reset->setToolTip(tx("恢复当前模型的默认强度").displayString());
    m_reset->setAccessibleName(tx("恢复默认思考强度").displayString());
    // The default must be among the supported levels, or reset would commit one the track does not
    // offer.
    m_reset->setEnabled(!state.loading && !state.saving && state.settings &&
                        state.settings->supportedEfforts.contains(state.settings->defaultEffort));

    m_track->setVisible(state.settings.has_value());
    if (state.settings) {
        // Levels go in before the selection, because the track's value is the selection's index in
        // that list.
        m_track->setLevels(state.settings->supportedEfforts);
        m_track->setSelected(shown);
    }
    m_track->setEnabled(!state.loading && !state.saving && !state.disabled);
    if (state.loading || state.saving) {
        // The installed effect doubles as the dimmed flag, so repeated busy updates do not create
        // a new one each time.
        if (!m_track->graphicsEffect()) {
            auto* dim = new QGraphicsOpacityEffect(m_track);
            dim->setOpacity(0.5);
            m_track->setGraphicsEffect(dim);
        }
    } else if (m_track->graphicsEffect()) {
        // Passing null makes Qt delete the installed effect.
        m_track->setGraphicsEffect(nullptr);
    }

    const bool busy = state.loading || state.saving;
    m_busy->setVisible(busy);
    // Saving outranks loading in the text, and both hide a failure until the work ends.
    if (busy)
        m_status->setText(state.saving ? tx("正在保存…").displayString() : tx("正在读取…").displayString());
    else
        m_status->setText(state.failure.value_or(QString()));
    m_statusRow->setVisible(busy || state.failure.has_value());
}

bool EffortPickerContent::showsSpinner() const {
    return m_busy->isVisibleTo(this);
}

void EffortPickerContent::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintTitle();
}

void EffortPickerContent::paintTitle() {
    // The chosen effort is drawn in the accent colour; the icon follows the secondary text colour.
    setTextColor(m_title, palette().color(QPalette::Highlight));
    // The icon is a rendered pixmap that cannot follow the palette, so it is drawn again in the
    // current colour.
    const QColor secondary = secondaryColor(this);
    qobject_cast<QToolButton*>(m_reset)->setIcon(
        symbolPixmap(QStringLiteral("arrow-counterclockwise"), 12, secondary, devicePixelRatioF()));
}
