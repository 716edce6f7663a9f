#include "content/PreviewArtifactColumn.h"

#include "content/ReplyArtifactCard.h"
#include "content/ResultPreview.h"
#include "l10n/Localization.h"
#include "ui/IslandDrag.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/ReadingOrder.h"
#include "ui/SecondaryLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

namespace {

// The cards one under another, each as high as its width asks. Placed by hand: a card's height follows its
// width, which a box layout does not ask a button with a layout of its own.
class CardStack : public QWidget {
public:
    static constexpr int kPadding = 16; // left, right and below
    static constexpr int kSpacing = 8;

    explicit CardStack(QWidget* parent = nullptr) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setCards(const QList<ReplyArtifactCard*>& cards) {
        m_cards = cards;
        for (ReplyArtifactCard* card : cards)
            card->show();
        place();
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (m_cards.isEmpty())
            return 0;
        int height = kPadding + kSpacing * int(m_cards.size() - 1);
        for (const ReplyArtifactCard* card : m_cards)
            height += card->heightForWidth(width - 2 * kPadding);
        return height;
    }
    QSize sizeHint() const override { return {220, heightForWidth(220)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    bool event(QEvent* event) override {
        // A card's height changed (its thumbnail arrived).
        if (event->type() == QEvent::LayoutRequest) {
            place();
            updateGeometry();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        place();
        QWidget::resizeEvent(event);
    }

private:
    void place() {
        const int width = this->width() - 2 * kPadding;
        int y = 0;
        for (ReplyArtifactCard* card : std::as_const(m_cards)) {
            const int height = card->heightForWidth(width);
            card->setGeometry(kPadding, y, width, height);
            y += height + kSpacing;
        }
    }

    QList<ReplyArtifactCard*> m_cards;
};

} // namespace

PreviewArtifactColumn::PreviewArtifactColumn(ResultPreview& preview, QWidget* parent)
    : PassiveGlassSurface(20, parent), m_preview(preview) {
    setObjectName(QStringLiteral("preview-artifacts"));
    ReadingOrder::setPane(this); // F6 moves between the artifact list and the preview
    auto* column = new QVBoxLayout(this);
    // The list ends above the rounded bottom corners: its scroll bar would square the right one off.
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);

    // The whole header drags the island: the labels take no clicks, the handle under them does.
    auto* header = new IslandDragHandle(this);
    header->setFixedHeight(36 + 16 + 12);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 12);
    row->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = plainLabel(QString(), header);
    m_title->setFont(MarluneTypography{}.font(15, 16, QFont::DemiBold));
    m_count = new SecondaryLabel(QString(), header);
    m_count->setFont(MarluneTypography{}.font(11, 12));
    titles->addWidget(m_title);
    titles->addWidget(m_count);
    row->addLayout(titles);
    row->addStretch(1);
    column->addWidget(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_stack = new CardStack;
    m_scroll->setWidget(m_stack);
    // The scroll area fills its widget with the window colour; the glass shows through instead.
    m_stack->setAutoFillBackground(false);
    m_stack->installEventFilter(this);
    column->addWidget(m_scroll, 1);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &PreviewArtifactColumn::revealSelected);
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        if (!m_revealing)
            m_revealPending = false; // the user scrolled: the list stays where they put it
    });

    connect(&m_preview, &ResultPreview::artifactsChanged, this, &PreviewArtifactColumn::renderCards);
    // The highlighted card is settled once the preview has taken its new item (it sets its selection last).
    for (auto signal :
         {&ResultPreview::resourceChanged, &ResultPreview::markdownChanged, &ResultPreview::loadingChanged})
        connect(&m_preview, signal, this, &PreviewArtifactColumn::scheduleSelection);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &PreviewArtifactColumn::renderTexts);
    renderCards();
}

void PreviewArtifactColumn::renderTexts() {
    m_title->setText(L10n::text(tx("本轮产物")));
    m_count->setText(L10n::text(tx("{0} 项", m_preview.artifacts().size())));
}

void PreviewArtifactColumn::renderCards() {
    const QList<ReplyArtifact>& artifacts = m_preview.artifacts();
    const std::optional<ReplyArtifact>& selected = m_preview.selectedArtifact();
    // A card stays while its artifact does (its thumbnail and size stay loaded); new ones are made.
    QList<ReplyArtifactCard*> kept;
    for (const ReplyArtifact& artifact : artifacts) {
        ReplyArtifactCard* card = nullptr;
        for (ReplyArtifactCard* old : std::as_const(m_cards)) {
            if (old && !kept.contains(old) && old->artifact() == artifact) {
                card = old;
                break;
            }
        }
        if (!card)
            card = new ReplyArtifactCard(
                artifact, false, [this, artifact] { m_preview.showArtifact(artifact); }, m_stack);
        card->setSelected(selected == artifact);
        kept << card;
    }
    for (ReplyArtifactCard* old : std::as_const(m_cards)) {
        if (!kept.contains(old)) {
            // Later: the card being clicked may be the one that goes.
            old->hide();
            old->deleteLater();
        }
    }
    m_cards = kept;
    static_cast<CardStack*>(m_stack)->setCards(kept);
    renderTexts();
    reportHeight();
}

void PreviewArtifactColumn::scheduleSelection() {
    m_selection.request();
}

void PreviewArtifactColumn::renderSelection() {
    const std::optional<ReplyArtifact>& selected = m_preview.selectedArtifact();
    for (ReplyArtifactCard* card : std::as_const(m_cards))
        card->setSelected(selected == card->artifact());
    // A card opened from elsewhere (the answer, a link) comes into view once; the user's own scrolling is left
    // alone otherwise.
    if (selected != m_revealed) {
        m_revealed = selected;
        m_revealPending = selected.has_value();
        revealSelected();
    }
}

// The stack places its cards later than the selection changes, and again as the panel takes its size: the card
// is brought into view whenever they move, until the user scrolls the list or another card opens.
void PreviewArtifactColumn::revealSelected() {
    if (!m_revealPending)
        return;
    for (ReplyArtifactCard* card : std::as_const(m_cards)) {
        if (card->artifact() != m_revealed || card->geometry().isEmpty())
            continue;
        m_revealing = true;
        m_scroll->ensureWidgetVisible(card, 0, CardStack::kSpacing);
        m_revealing = false;
        return;
    }
}

int PreviewArtifactColumn::stackHeight() const {
    if (m_cards.isEmpty())
        return 0;
    return m_stack->heightForWidth(m_scroll->viewport()->width());
}

void PreviewArtifactColumn::reportHeight() {
    const int height = stackHeight();
    if (height == m_reportedHeight)
        return;
    m_reportedHeight = height;
    emit stackHeightChanged(height);
}

bool PreviewArtifactColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_stack && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        reportHeight();
        // After the stack has placed its cards for the change.
        if (m_revealPending)
            QMetaObject::invokeMethod(this, &PreviewArtifactColumn::revealSelected, Qt::QueuedConnection);
    }
    return PassiveGlassSurface::eventFilter(watched, event);
}
