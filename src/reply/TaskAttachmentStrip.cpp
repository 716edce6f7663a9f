/*
 * Keeps a row of attachment chips in step with a reply draft. render compares the given list with
 * the chips held by path, drops those that left, builds the missing ones and puts them in the
 * list's order. An image chip starts a coroutine that reads its thumbnail and then finds the chip
 * again by path and generation, since it may have been replaced meanwhile. The remove button
 * changes only the draft store; its chip goes when render next gets a list without that path.
 */
#include "reply/TaskAttachmentStrip.h"

#include "content/ReplyThumbnail.h"
#include "l10n/Localization.h"
#include "reply/ReplyDrafts.h"
#include "ui/AccessibleButton.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QUrl>
#include <QtMath>

namespace {

// Logical pixels; load multiplies the image sizes by the screen's pixel ratio.
constexpr int kImageWidth = 36;
constexpr int kImageHeight = 32;
constexpr int kDocWidth = 24;
constexpr int kNameWidth = 150;

// Later, not now: the chip may be the one whose remove button is being clicked (the removal re-renders the
// strip at once).
void drop(QHBoxLayout* layout, QWidget* chip) {
    // Out of the layout now, so indexOf and paths no longer see the chip; hidden because it stays
    // a child of the row until the event loop deletes it.
    layout->removeWidget(chip);
    chip->hide();
    chip->deleteLater();
}

} // namespace

TaskAttachmentStrip::TaskAttachmentStrip(ReplyDrafts& drafts, QWidget* parent)
    : QScrollArea(parent), m_drafts(drafts), m_row(new QWidget), m_layout(new QHBoxLayout(m_row)) {
    setObjectName(QStringLiteral("attachment-strip"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFixedHeight(kHeight);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_row->setAutoFillBackground(false);
    // The scroll area takes ownership of m_row, which was created without a parent.
    setWidget(m_row);
    viewport()->setAutoFillBackground(false);
}

void TaskAttachmentStrip::render(const QString& threadID, const QList<ReplyAttachment>& attachments,
                                 bool largeFont) {
    // Another thread starts from nothing: even a file attached to both threads gets a new chip and
    // a new thumbnail read.
    if (threadID != m_threadID) {
        for (const Chip& chip : std::as_const(m_chips))
            drop(m_layout, chip.widget);
        m_chips.clear();
        m_threadID = threadID;
    }
    QSet<QString> kept;
    for (const ReplyAttachment& attachment : attachments)
        kept.insert(attachment.path);
    for (auto it = m_chips.begin(); it != m_chips.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        drop(m_layout, it->widget);
        it = m_chips.erase(it);
    }
    // The number of places already settled; chips before this index are not moved again.
    int index = 0;
    for (const ReplyAttachment& attachment : attachments) {
        auto it = m_chips.find(attachment.path);
        // makeChip fixes the kind of preview, so a chip whose kind changed is rebuilt. The insert
        // below then overwrites the entry of the dropped one.
        if (it == m_chips.end() || it->isImage != attachment.isImage) {
            if (it != m_chips.end())
                drop(m_layout, it->widget);
            it = m_chips.insert(attachment.path, makeChip(attachment));
        }
        // Done for kept chips too, as the name, font, language or palette may have changed since
        // the last render.
        styleChip(*it, attachment, largeFont);
        // The draft's order; a path listed twice keeps its first place.
        const int at = m_layout->indexOf(it->widget);
        // A new chip has no place (-1) and is inserted. With A, B shown and B, A wanted, B moves
        // from 1 to 0, then A, now at 1, is put back at 1. In a list A, A the second A is found at
        // 0, below index 1, and is skipped.
        if (at < 0 || at >= index) {
            m_layout->removeWidget(it->widget);
            m_layout->insertWidget(index++, it->widget);
        }
    }
}

TaskAttachmentStrip::Chip TaskAttachmentStrip::makeChip(const ReplyAttachment& attachment) {
    Chip chip;
    chip.isImage = attachment.isImage;
    chip.widget = new QWidget(m_row);
    chip.widget->setObjectName(QStringLiteral("attachment-chip"));
    chip.widget->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(chip.widget);
    // 7 above and 7 below the 32 high frame and button make the strip's fixed height of 46.
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(6);
    row->setAlignment(Qt::AlignVCenter);
    chip.image = new QLabel(chip.widget);
    chip.image->setFixedSize(kImageWidth, kImageHeight);
    chip.image->setAlignment(Qt::AlignCenter);
    row->addWidget(chip.image);
    chip.doc = new SymbolView(QStringLiteral("doc"), 16, chip.widget);
    chip.doc->setFixedWidth(kDocWidth);
    row->addWidget(chip.doc);
    chip.name = plainLabel({}, chip.widget);
    chip.name->setMaximumWidth(kNameWidth);
    row->addWidget(chip.name);
    chip.remove = new AccessibleButton({false, 32}, chip.widget);
    auto* mark = new SymbolView(QStringLiteral("xmark-circle"), 14);
    mark->setFixedSize(32, 32);
    chip.remove->setContent(mark);
    // The handler keeps its own copy of the path, as attachment is only a reference into the
    // caller's list. The thread is read at the click, which is right because a thread change drops
    // the chips of the old one.
    const QString path = attachment.path;
    connect(chip.remove, &QAbstractButton::clicked, this,
            [this, path] { m_drafts.removeAttachment(m_threadID, path); });
    row->addWidget(chip.remove);
    // A number no earlier chip had, so a read begun for a replaced chip of the same path cannot
    // fill this one.
    chip.generation = ++m_generation;
    if (attachment.isImage) {
        showPreview(chip, Preview::Loading);
        // load looks the chip up in m_chips after its wait, so render must have inserted the
        // returned chip by then.
        load(path, chip.generation);
    } else {
        showPreview(chip, Preview::Doc);
    }
    return chip;
}

void TaskAttachmentStrip::styleChip(Chip& chip, const ReplyAttachment& attachment, bool largeFont) {
    const MarluneTypography type{largeFont};
    // Set before the text, because the eliding below measures with the label's own font.
    chip.name->setFont(type.font(11, 12));
    // One line, cut at the end when the name is longer than the chip allows.
    chip.name->setText(chip.name->fontMetrics().elidedText(attachment.name, Qt::ElideRight, kNameWidth));
    chip.name->setToolTip(attachment.name);
    chip.remove->setAccessibleName(tx("移除附件 {0}", attachment.name).displayString());
    const QColor primary = palette().color(QPalette::WindowText);
    const QString sheet = QStringLiteral("#attachment-chip { background: rgba(%1, %2, %3, 0.06); "
                                         "border-radius: 7px; }")
                              .arg(primary.red())
                              .arg(primary.green())
                              .arg(primary.blue());
    // Setting a style sheet makes Qt style the chip and its children again, so an unchanged one is
    // left alone.
    if (chip.widget->styleSheet() != sheet)
        chip.widget->setStyleSheet(sheet);
}

// Shows either the image label or the symbol, never both. When a read fails, the 36 wide frame
// gives way to the 24 wide symbol.
void TaskAttachmentStrip::showPreview(Chip& chip, Preview preview) {
    chip.preview = preview;
    // While the thumbnail loads its frame is kept, so the chip does not change width when it arrives.
    chip.image->setVisible(preview != Preview::Doc);
    chip.doc->setVisible(preview == Preview::Doc);
}

// The path is taken by value: the coroutine outlives the call that started it, and a reference
// could dangle after the wait.
QCoro::Task<void> TaskAttachmentStrip::load(QString path, quint64 generation) {
    QPointer<TaskAttachmentStrip> self(this);
    const int pixels = qCeil(qMax(kImageWidth, kImageHeight) * devicePixelRatioF());
    const std::optional<QImage> image = co_await ReplyThumbnail::load(QUrl::fromLocalFile(path), pixels);
    // The strip may have been destroyed during the wait, so this comes before any member is
    // touched.
    if (!self)
        co_return;
    auto it = m_chips.find(path);
    if (it == m_chips.end() || it->generation != generation)
        co_return;
    if (image && !image->isNull()) {
        QPixmap pixmap = QPixmap::fromImage(*image);
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        // The frame in device pixels: at a ratio of 1.5 it is 54 by 48, and a square image is
        // scaled to 48 by 48. The ratio set after scaling makes that 32 by 32 on screen.
        const QSize frame = QSize(kImageWidth, kImageHeight) * devicePixelRatioF();
        pixmap = pixmap.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        it->image->setPixmap(pixmap);
        showPreview(*it, Preview::Image);
    } else {
        showPreview(*it, Preview::Doc);
    }
    // Reached after a failed read too, but not for a chip that was dropped or replaced.
    emit previewSettled(path);
}

// m_chips is sorted by path, so the layout is walked for the order on screen and each widget is
// matched back to its key.
QStringList TaskAttachmentStrip::paths() const {
    QStringList paths;
    for (int i = 0; i < m_layout->count(); ++i) {
        for (auto it = m_chips.begin(); it != m_chips.end(); ++it)
            if (m_layout->itemAt(i)->widget() == it->widget)
                paths << it.key();
    }
    return paths;
}

TaskAttachmentStrip::Preview TaskAttachmentStrip::preview(const QString& path) const {
    const auto it = m_chips.find(path);
    return it == m_chips.end() ? Preview::Doc : it->preview;
}

// Null when path has no chip. The button belongs to the chip and is deleted with it, so it should
// not be kept across renders.
AccessibleButton* TaskAttachmentStrip::removeButton(const QString& path) const {
    const auto it = m_chips.find(path);
    return it == m_chips.end() ? nullptr : it->remove;
}

QLabel* TaskAttachmentStrip::nameLabel(const QString& path) const {
    const auto it = m_chips.find(path);
    return it == m_chips.end() ? nullptr : it->name;
}
