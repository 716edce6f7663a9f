/*
 * Shows one item of a ResultPreview as a pane: header, a body suited to the content, and a footer
 * with info, actions and a notice. The constructor builds the frame; after that ResultPreview's
 * signals drive the render methods, which read the state back from m_preview. renderBody() picks a
 * case with bodyFor() and lets makeBody() build its widget. open() counts a request in m_opening
 * and hands it to m_opener, whose result returns through finishedOpening(). Translated texts sit
 * as callbacks in m_texts, and renderTexts() replays them. The preview can move on to another
 * item, which current() detects.
 */
#include "content/ResultPreviewPane.h"

#include "content/PreviewActionRow.h"
#include "content/PreviewFile.h"
#include "content/PreviewImageView.h"
#include "content/PreviewVideo.h"
#include "content/PreviewWeb.h"
#include "content/ReplyMarkdownBlocks.h"
#include "content/ResultPreview.h"
#include "platform/FileReveal.h"
#include "ui/BusyIndicator.h"
#include "ui/ClampedText.h"
#include "ui/IslandDrag.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/ReadingOrder.h"
#include "ui/SecondaryLabel.h"
#include "ui/SymbolButton.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"
#include "ui/TintedButton.h"

#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace {

const MarluneTypography kType{false};

// The zoom controls' capsule: the text colour faintly filled and outlined.
class ZoomCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        QColor stroke = fill;
        fill.setAlphaF(0.06);
        stroke.setAlphaF(0.08);
        // A 1 px pen is centred on its path, so the box is drawn in by half a pixel: the outline
        // then falls wholly inside the widget. At a height of 32 the box is 31 high and the corner
        // radius 15.5, which makes the ends half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(stroke, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
};

// The body's backdrop, its children clipped to its rounded corners.
class BodyFrame : public MarluneReadingSurface {
public:
    using MarluneReadingSurface::MarluneReadingSurface;

protected:
    // Rounded painting alone would not clip child widgets, so the shape is set as a mask. A mask
    // is fixed in widget coordinates and has to be made again at each new size.
    void resizeEvent(QResizeEvent* event) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerRadius(), cornerRadius());
        setMask(QRegion(path.toFillPolygon().toPolygon()));
        MarluneReadingSurface::resizeEvent(event);
    }
};

// The header row under a band that drags the island; the buttons inside the band stay clickable.
class HeaderRow : public QWidget {
public:
    explicit HeaderRow(QWidget* parent)
        : QWidget(parent), m_margins(new IslandDragMargins(16, 16, 12, this)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        m_margins->setGeometry(rect());
        // The margins widget is created in the constructor, before the header's other children, so
        // it would lie beneath them. Raising it puts it on top; it is in no layout, hence the
        // geometry set by hand.
        m_margins->raise();
        QWidget::resizeEvent(event);
    }

private:
    IslandDragMargins* m_margins;
};

void transparent(QScrollArea* scroll) {
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
}

} // namespace

// The order of the tests is the priority when several kinds of content are set at once. With
// loading and an image both true the result is Loading; with a player and a file it is Player, so
// File shows only when nothing richer is there.
ResultPreviewPane::Body ResultPreviewPane::bodyFor(bool loading, bool error, bool image, bool player,
                                                   bool html, bool markdown, bool file) {
    if (loading)
        return Body::Loading;
    if (error)
        return Body::Error;
    if (image)
        return Body::Image;
    if (player)
        return Body::Player;
    if (html)
        return Body::Html;
    if (markdown)
        return Body::Markdown;
    if (file)
        return Body::File;
    return Body::Empty;
}

// Takes the preview's generation once; current() compares against it from then on. The header and
// footer must be built before the render calls at the end, which write to their widgets.
ResultPreviewPane::ResultPreviewPane(ResultPreview& preview, UrlOpener& opener, FileReveal& reveal,
                                     PasteBoard& pasteBoard, QWidget* parent)
    : PassiveGlassSurface(20, parent), m_preview(preview), m_reveal(reveal), m_pasteBoard(pasteBoard),
      m_opener(opener, reveal), m_generation(preview.generation()) {
    setObjectName(QStringLiteral("preview-pane"));
    ReadingOrder::setPane(this); // F6 moves between the artifact list and the preview
    setFont(kType.font(14, 15));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    auto* frame = new BodyFrame(10, false, this);
    m_bodyLayout = new QVBoxLayout(frame);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto* padding = new QHBoxLayout;
    padding->setContentsMargins(16, 0, 16, 0);
    padding->addWidget(frame);
    column->addLayout(padding, 1);
    column->addWidget(buildFooter());

    connect(&m_opener, &PreviewOpener::finished, this,
            [this](const QUrl&, PreviewOpener::Outcome outcome) { finishedOpening(outcome); });
    // Pairs each signal with the case it feeds, so that renderBody() can tell a change of the
    // content on show from a change of something hidden behind it. A new kind of body needs its
    // row here as well as its test in bodyFor().
    const std::pair<void (ResultPreview::*)(), Body> feeds[] = {
        {&ResultPreview::loadingChanged, Body::Loading}, {&ResultPreview::errorChanged, Body::Error},
        {&ResultPreview::imageChanged, Body::Image},     {&ResultPreview::playerChanged, Body::Player},
        {&ResultPreview::htmlChanged, Body::Html},       {&ResultPreview::markdownChanged, Body::Markdown},
        {&ResultPreview::fileChanged, Body::File}};
    for (const auto& [signal, source] : feeds)
        connect(&m_preview, signal, this, [this, source] { renderBody(source); });
    // The image counts for the footer too: the copy button and the zoom controls show only while
    // there is one.
    for (auto signal : {&ResultPreview::infoChanged, &ResultPreview::imageChanged})
        connect(&m_preview, signal, this, &ResultPreviewPane::renderFooter);
    for (auto signal : {&ResultPreview::copyStatusTextChanged, &ResultPreview::copyingChanged})
        connect(&m_preview, signal, this, &ResultPreviewPane::renderCopy);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &ResultPreviewPane::renderTexts);

    // Also the first run for the callbacks that were put into m_texts directly, without
    // bindText(): the kind line, the enlarge button and the open button's text.
    renderTexts();
    // No body exists yet, so the early return in renderBody() cannot apply and the source passed
    // here makes no difference.
    renderBody(Body::Empty);
    renderFooter();
    renderIcons();
    checkOpenable();
}

ResultPreviewPane::~ResultPreviewPane() = default;

// The pane stays connected to the shared preview, so signals meant for a newer item reach it too.
// Slots that draw or act on the item ask here first.
bool ResultPreviewPane::current() const {
    // A pane whose item is gone waits for its deletion and shows nothing new.
    return m_preview.generation() == m_generation;
}

// Applies the text at once and keeps the callback for later language changes. The entry stays in
// m_texts after a body widget is replaced, so a callback for such a widget must hold a QPointer
// and test it; header and footer widgets last as long as the pane and need none.
void ResultPreviewPane::bindText(std::function<void(const QString&)> apply, LocalizedText text) {
    m_texts.push_back([apply = std::move(apply), text = std::move(text)] { apply(L10n::text(text)); });
    m_texts.back()();
}

// Runs on a language change and on expandableChanged. The reason is empty while the preview can
// grow, which also clears an accessible description left from before.
void ResultPreviewPane::renderEnlarge() {
    const bool expandable = m_preview.expandable();
    m_enlarge->setEnabled(expandable);
    const QString why = expandable ? QString() : L10n::text(tx("这里没有放大预览的空间"));
    m_enlarge->setToolTip(expandable ? L10n::text(tx("放大或还原预览")) : why);
    m_enlarge->setAccessibleDescription(why);
}

// A callback must not call bindText(), as that would add to m_texts while this loop walks it.
void ResultPreviewPane::renderTexts() {
    for (const auto& render : m_texts)
        render();
    // The notice and the copy label depend on state that changes, so they have no entry in m_texts
    // and are worked out again here.
    if (m_notice)
        m_notice->setText(L10n::text(m_noticeText));
    renderCopy();
}

QWidget* ResultPreviewPane::buildHeader() {
    auto* header = new HeaderRow(this);
    header->setFixedHeight(36 + 16 + 12);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 12);
    row->setSpacing(0);

    // Without a resource the header is still built, from an empty one. Title and symbol are set
    // only here; the kind line alone follows the language.
    const ReplyResource resource = m_preview.resource().value_or(ReplyResource());
    auto* titleBlock = new IslandDragHandle(header);
    auto* titleRow = new QHBoxLayout(titleBlock);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new ClampedText(1, titleBlock);
    title->setFont(kType.font(15, 16, QFont::DemiBold));
    title->setText(resource.title);
    // Lets presses on the title fall through to the drag handle around it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    titles->addWidget(title);
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(4);
    auto* kindSymbol = new SymbolView(resource.symbol().replace(u'.', u'-'), 12, titleBlock);
    auto* kind = new SecondaryLabel(QString(), titleBlock);
    kind->setFont(kType.font(11, 12));
    m_texts.push_back([kind, type = resource.kind] { kind->setText(ReplyResource::kindTitle(type)); });
    kindRow->addWidget(kindSymbol);
    kindRow->addWidget(kind);
    kindRow->addStretch(1);
    titles->addLayout(kindRow);
    titleRow->addLayout(titles, 1);
    titleRow->addSpacing(24);
    row->addWidget(titleBlock, 1);
    // The row is 36 high. A title and kind line that need more (the fonts' lines are taller than the design's)
    // take it from the margins above and below, evenly: squeezed, the title would lose its descenders, and the
    // buttons stay where they are.
    kind->setText(ReplyResource::kindTitle(resource.kind));
    // The kind text is set just before so that the size hint counts its line. A hint of 41 is 5
    // too many: half becomes (5 + 1) / 2 = 3, the margins 13 and 9, and the row gains 6. Rounding
    // up covers the odd pixel. The bound of 24 gives 12, which leaves margins of 4 and 0 and none
    // below zero.
    const int half = (qBound(0, titles->sizeHint().height() - 36, 2 * 12) + 1) / 2;
    row->setContentsMargins(16, 16 - half, 16, 12 - half);

    m_enlarge = new SymbolButton(QStringLiteral("arrow-up-left-and-arrow-down-right"),
                                 {16, QSize(20, 20), true, true}, this);
    bindText([this](const QString& text) { m_enlarge->setAccessibleName(text); }, tx("放大或还原预览"));
    // Where the panel cannot grow the toggle stays, disabled, and its tip says why (a disabled button still
    // shows its tip).
    m_texts.push_back([this] { renderEnlarge(); });
    connect(&m_preview, &ResultPreview::expandableChanged, this, &ResultPreviewPane::renderEnlarge);
    // The toggle comes first, so that position() works from the new expanded state.
    connect(m_enlarge, &QAbstractButton::clicked, this, [this] {
        m_preview.setExpanded(!m_preview.expanded());
        m_preview.position();
    });
    row->addWidget(m_enlarge);
    // Fills the gap between the two buttons with a handle, so that the island can be dragged there
    // too.
    auto* strip = new IslandDragHandle(header);
    strip->setFixedSize(10, 32);
    row->addWidget(strip);
    m_close = new SymbolButton(QStringLiteral("xmark"), {16, QSize(20, 20), true, true}, this);
    bindText([this](const QString& text) { m_close->setAccessibleName(text); }, tx("关闭预览"));
    connect(m_close, &QAbstractButton::clicked, this, &ResultPreviewPane::closePane);
    row->addWidget(m_close);

    return header;
}

// Builds the info line, the action row and the notice, top to bottom. The notice stays hidden
// until renderFooter() finds a text for it.
QWidget* ResultPreviewPane::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setFont(kType.font(11, 12));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    m_info = new SecondaryLabel(QString(), footer);
    m_info->setFont(kType.font(11, 12));
    // One line: a long info line is cut by the pane, it never widens it.
    m_info->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_info);
    // C++ leaves open which argument is evaluated first, so neither builder may rely on widgets
    // the other one creates. m_actionRow is not set yet while they run.
    m_actionRow = new PreviewActionRow(buildActions(), buildZoom(), footer);
    column->addWidget(m_actionRow);
    m_notice = plainLabel(QString(), footer);
    m_notice->setFont(kType.font(11, 12));
    m_notice->setWordWrap(true);
    m_notice->hide();
    column->addWidget(m_notice);
    return footer;
}

// Builds the copy and open buttons. The copy button's symbol and label are kept as members because
// renderCopy() changes them with the copy status.
QWidget* ResultPreviewPane::buildActions() {
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* copy = new TintedButton(TintedButtonStyle{true, 32}, actions);
    auto* content = new QWidget;
    auto* contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(0, 0, 0, 0);
    contentRow->setSpacing(5);
    m_copySymbol = new SymbolView(QStringLiteral("doc-on-doc"), 14);
    m_copySymbol->setPrimary(true);
    m_copyLabel = plainLabel();
    m_copyLabel->setFont(kType.font(12, 13));
    contentRow->addWidget(m_copySymbol);
    contentRow->addWidget(m_copyLabel);
    copy->setContent(content);
    copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bindText([copy](const QString& text) { copy->setAccessibleName(text); }, tx("复制图片"));
    connect(copy, &QAbstractButton::clicked, this, [this] { m_preview.copyImage(m_pasteBoard); });
    m_copy = copy;
    row->addWidget(copy);

    m_open = new QToolButton(actions);
    m_open->setObjectName(QStringLiteral("preview-open"));
    m_open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Splits the button: the main part opens the item, the arrow drops down the menu.
    m_open->setPopupMode(QToolButton::MenuButtonPopup);
    m_open->setAutoRaise(true);
    m_open->setMinimumHeight(32);
    m_open->setFont(kType.font(12, 13));
    m_menu = new QMenu(m_open);
    m_open->setMenu(m_menu);
    // Its text says "打开", or that an open is under way (a language switch redraws it as well).
    m_texts.push_back([this] { renderOpening(); });
    bindText([this](const QString& text) { m_open->setToolTip(text); },
             tx("用默认应用打开；展开菜单可在文件管理器中显示"));
    // The resource is read at the click, not when the button is built, and a pane whose item is
    // gone ignores the click.
    connect(m_open, &QToolButton::clicked, this, [this] {
        if (const auto& resource = m_preview.resource(); resource && current())
            open(resource->url);
    });
    // The entries follow the selection, which the preview settles after the item's other changes.
    connect(m_menu, &QMenu::aboutToShow, this, &ResultPreviewPane::renderMenu);
    // Hidden until checkOpenable() knows that there is something to open.
    m_open->hide();
    row->addWidget(m_open);
    return actions;
}

QWidget* ResultPreviewPane::buildZoom() {
    auto* capsule = new ZoomCapsule;
    capsule->setFixedHeight(32);
    auto* row = new QHBoxLayout(capsule);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(4);
    m_zoomOut = new SymbolButton(QStringLiteral("minus"), {16, QSize(28, 20), false, true}, this);
    m_zoomIn = new SymbolButton(QStringLiteral("plus"), {16, QSize(28, 20), false, true}, this);
    m_zoomReset = new SymbolButton(QStringLiteral("arrow-down-right-and-arrow-up-left"),
                                   {16, QSize(28, 20), false, true}, this);
    for (QAbstractButton* button : {m_zoomOut, m_zoomIn, m_zoomReset})
        button->setParent(capsule);
    bindText([this](const QString& text) { m_zoomOut->setAccessibleName(text); }, tx("缩小图片"));
    bindText([this](const QString& text) { m_zoomIn->setAccessibleName(text); }, tx("放大图片"));
    bindText(
        [this](const QString& text) { m_zoomReset->setAccessibleName(text), m_zoomReset->setToolTip(text); },
        tx("还原缩放"));
    connect(m_zoomOut, &QAbstractButton::clicked, this,
            [this] { setZoom(std::max(m_zoom - kZoomStep, 1.0)); });
    connect(m_zoomIn, &QAbstractButton::clicked, this,
            [this] { setZoom(std::min(m_zoom + kZoomStep, kMaxZoom)); });
    connect(m_zoomReset, &QAbstractButton::clicked, this, [this] { setZoom(1); });
    m_zoomLabel = plainLabel(QString(), capsule);
    // Fixed-width digits and the minimum width below keep the buttons from shifting as the
    // percentage changes.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(11);
    m_zoomLabel->setFont(digits);
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    m_zoomLabel->setMinimumWidth(36);
    auto* divider = new QFrame(capsule);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(12);
    row->addWidget(m_zoomOut);
    row->addWidget(m_zoomLabel);
    row->addWidget(m_zoomIn);
    row->addSpacing(3);
    row->addWidget(divider);
    row->addSpacing(3);
    row->addWidget(m_zoomReset);
    m_zoomControls = capsule;
    capsule->hide();
    // Sets the label and the disabled state of the buttons for the starting zoom; it needs the
    // widgets above to exist.
    renderZoom();
    return capsule;
}

// Clamps to the range from 1 to kMaxZoom, then passes the value to the body only if that is an
// image view. m_zoom is kept in the pane, so a view built later by renderBody() starts with the
// same zoom.
void ResultPreviewPane::setZoom(qreal zoom) {
    zoom = std::clamp(zoom, 1.0, kMaxZoom);
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    if (auto* image = qobject_cast<PreviewImageView*>(m_bodyWidget.data()))
        image->setZoom(m_zoom);
    renderZoom();
}

// The fraction is cut off, not rounded; a zoom of 1.5 reads "150%".
QString ResultPreviewPane::zoomText() const {
    return QString::number(int(m_zoom * 100)) + QLatin1Char('%');
}

// The exact comparisons work because setZoom() clamps: stepping below 1 lands on 1 itself, and the
// minus button goes off there. The plus button does the same at kMaxZoom.
void ResultPreviewPane::renderZoom() {
    m_zoomOut->setEnabled(m_zoom > 1);
    m_zoomIn->setEnabled(m_zoom < kMaxZoom);
    m_zoomLabel->setText(zoomText());
}

// Brings the info line, the image controls and the notice in step with the preview and the last
// open. It runs on infoChanged and imageChanged, after an open has finished and on a palette
// change.
void ResultPreviewPane::renderFooter() {
    if (!current())
        return;
    m_info->setText(m_preview.info());
    const bool image = !m_preview.image().isNull();
    m_copy->setVisible(image);
    m_zoomControls->setVisible(image);
    // Comes after the two visibility changes, so that the row is refreshed with the new set of
    // controls.
    m_actionRow->refresh();
    m_notice->setVisible(!m_noticeText.key.isEmpty());
    // Only a failed open gets the warning colour. The colour is taken for the present colour
    // scheme, which is why changeEvent() runs this method again.
    if (m_openFailed)
        setTextColor(m_notice, systemColor(SystemColor::Orange, colorSchemeOf(this)));
    else
        setSecondary(m_notice);
    m_notice->setText(L10n::text(m_noticeText));
}

void ResultPreviewPane::renderCopy() {
    if (!m_copyLabel || !current())
        return;
    const LocalizedText& status = m_preview.copyStatusText();
    // A raw text wins and is shown untranslated; otherwise a key is translated, and no key means
    // no status. In that last case the button falls back to its normal label.
    const QString text = status.raw ? *status.raw : status.key.isEmpty() ? QString() : L10n::text(status);
    const QString shown = text.isEmpty() ? L10n::text(tx("复制")) : text;
    m_copyLabel->setText(shown);
    // The checkmark is chosen by comparing the shown text with the translated "已复制", so a status
    // worded differently keeps the copy symbol. Both sides use the current language, so it
    // survives a language switch.
    m_copySymbol->setSymbol(shown == L10n::text(tx("已复制")) ? QStringLiteral("checkmark")
                                                              : QStringLiteral("doc-on-doc"));
    m_copy->setEnabled(!m_preview.copying());
}

// The icon is a pixmap painted in one colour and for one pixel ratio, so it does not follow the
// palette by itself.
void ResultPreviewPane::renderIcons() {
    const QColor color = palette().color(QPalette::ButtonText);
    m_open->setIcon(
        QIcon(symbolPixmap(QStringLiteral("arrow-up-forward-app"), 16, color, devicePixelRatioF())));
}

void ResultPreviewPane::changeEvent(QEvent* event) {
    PassiveGlassSurface::changeEvent(event);
    // Palette events can arrive while the constructor is still running; before buildActions() has
    // made m_open there is nothing to redraw.
    if (event->type() == QEvent::PaletteChange && m_open) {
        renderIcons();
        renderFooter();
    }
}

// Source names the case whose signal fired, which need not be the case that shows. With an image
// up, fileChanged gives body Image and source File and nothing happens; imageChanged gives Image
// for both and the view is made again.
void ResultPreviewPane::renderBody(Body source) {
    if (!current())
        return;
    const Body body = bodyFor(m_preview.loading(), m_preview.error().has_value(), !m_preview.image().isNull(),
                              m_preview.player() != nullptr, m_preview.html().has_value(),
                              m_preview.markdown().has_value(), m_preview.file().has_value());
    // Made again only when another case shows or its own content changed: a web page or a player is not
    // restarted by an unrelated change.
    if (m_bodyWidget && body == m_body && source != body)
        return;
    // The whole of a document shown by its first blocks goes on in the same view: what is scrolled to and
    // selected stays.
    if (m_bodyWidget && body == Body::Markdown && m_body == Body::Markdown) {
        auto* blocks = m_bodyWidget->findChild<ReplyMarkdownBlocks*>(QStringLiteral("preview-markdown"));
        // Only a view still holding part of the document can be continued. Once it is complete, a
        // further markdown change falls through and builds a new view.
        if (blocks && blocks->partial()) {
            blocks->continueWith(*m_preview.markdown());
            return;
        }
    }
    m_body = body;
    if (m_bodyWidget) {
        // Hidden at once so that it takes no room in the layout beside its successor. Deletion
        // waits for the event loop, because the change may have been set off by the old view's own
        // signal, such as a link click that ends in show().
        m_bodyWidget->hide();
        m_bodyWidget->deleteLater();
    }
    m_bodyWidget = makeBody(body);
    m_bodyLayout->addWidget(m_bodyWidget);
    // A new image view knows nothing of the zoom chosen before, so it is handed over here.
    if (auto* image = qobject_cast<PreviewImageView*>(m_bodyWidget.data()))
        image->setZoom(m_zoom);
}

// Reads the optionals without testing them, so the case passed must be the one bodyFor() chose
// from the preview's present state. The widget comes back without a parent; adding it to
// m_bodyLayout gives it one.
QWidget* ResultPreviewPane::makeBody(Body body) {
    switch (body) {
    case Body::Loading: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setSpacing(10);
        column->addStretch(1);
        auto* label = plainLabel();
        label->setFont(kType.font(11, 12));
        label->setAlignment(Qt::AlignCenter);
        const LocalizedText text = tx("正在读取预览…");
        column->addWidget(new BusyIndicator(20, L10n::text(text)), 0, Qt::AlignHCenter);
        column->addWidget(label);
        column->addStretch(1);
        bindText(
            [label = QPointer<QLabel>(label)](const QString& value) {
                if (label)
                    label->setText(value);
            },
            text);
        return box;
    }
    case Body::Error: {
        auto* label = new SecondaryLabel(*m_preview.error());
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        label->setContentsMargins(24, 24, 24, 24);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    }
    case Body::Image:
        return new PreviewImageView(m_preview.image());
    case Body::Player:
        return new PreviewVideo(m_preview.player());
    case Body::Html:
        return new PreviewWeb(*m_preview.html());
    case Body::Markdown:
        return markdownBody();
    case Body::File: {
        const QUrl url = *m_preview.file();
        // A folder arrives as a file too, and only the resource's kind tells them apart. Without a
        // resource it is treated as a plain file.
        if (m_preview.resource() && m_preview.resource()->kind == ReplyResource::Kind::Folder)
            return folderCard(url);
        auto* file = new PreviewFile;
        // A media file whose player is missing has no Player case to show, so it ends up here and
        // the card says why it does not play.
        if (m_preview.playerMissing())
            file->setCardNote(tx("播放组件缺失或损坏，无法播放。"));
        file->setUrl(url, m_preview.fileAskedAt());
        return file;
    }
    case Body::Empty:
        break;
    }
    auto* empty = new SecondaryLabel;
    empty->setAlignment(Qt::AlignCenter);
    bindText(
        [empty = QPointer<QLabel>(empty)](const QString& value) {
            if (empty)
                empty->setText(value);
        },
        tx("暂无可预览内容"));
    return empty;
}

// Puts the blocks in a scroll area that moves only vertically: the content takes the width of the
// viewport, and the stretch below the blocks keeps a short document at the top.
QWidget* ResultPreviewPane::markdownBody() {
    auto* scroll = new QScrollArea;
    transparent(scroll);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    auto* blocks = new ReplyMarkdownBlocks(*m_preview.markdown(), std::nullopt, false, false, &m_pasteBoard);
    // renderBody() finds the blocks by this name to continue a partial document, so the two
    // strings must stay the same.
    blocks->setObjectName(QStringLiteral("preview-markdown"));
    connect(blocks, &ReplyTextCanvas::linkActivated, this, &ResultPreviewPane::openLink);
    column->addWidget(blocks);
    column->addStretch(1);
    scroll->setWidget(content);
    // QScrollArea::setWidget() switches the background fill on, so it can only be switched off
    // after that call.
    content->setAutoFillBackground(false);
    return scroll;
}

// Shows the folder's name and full path with a button to open it. The button keeps its own copy of
// the url and does not look at the preview's resource when clicked.
QWidget* ResultPreviewPane::folderCard(const QUrl& url) {
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addStretch(1);
    auto* symbol = new SymbolView(QStringLiteral("folder-fill"), 48);
    symbol->setColor(systemColor(SystemColor::Cyan, colorSchemeOf(this)));
    symbol->setMinimumSize(56, 56);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    const QString path = url.toLocalFile();
    auto* name = plainLabel(QFileInfo(path).fileName());
    name->setFont(kType.font(14, 15, QFont::Medium));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    column->addWidget(name);
    auto* full = new SecondaryLabel(path);
    full->setFont(kType.font(11, 12));
    full->setAlignment(Qt::AlignCenter);
    full->setWordWrap(true);
    full->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(full);
    auto* button = new TintedButton(TintedButtonStyle{true, 32});
    auto* label = plainLabel();
    label->setFont(kType.font(12, 13));
    button->setContent(label);
    // renderOpening() looks the button up by this name to disable it while an open is under way.
    button->setObjectName(QStringLiteral("preview-open-folder"));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bindText(
        [label = QPointer<QLabel>(label), button = QPointer<QAbstractButton>(button)](const QString& text) {
            if (!label || !button)
                return;
            label->setText(text);
            button->setAccessibleName(text);
            // The button has a fixed size policy and so takes its size from its hint; the layout
            // has to be told when a translation makes the label wider or narrower.
            button->updateGeometry();
        },
        tx("在文件管理器中打开"));
    // The folder's own button is not held back by the existence test: a folder gone fails and says so.
    connect(button, &QAbstractButton::clicked, this, [this, url] { open(url); });
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return card;
}

void ResultPreviewPane::checkOpenable() {
    const std::optional<ReplyResource>& resource = m_preview.resource();
    if (!resource)
        return;
    // A url that is not a local file has no path to test, so the button shows straight away.
    if (!resource->url.isLocalFile()) {
        m_open->show();
        m_actionRow->refresh();
        return;
    }
    // Asked once for the item, off the main thread: a file system can be slow to answer.
    auto* watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture(), so that a quick answer cannot finish unheard. The watcher is a
    // child of the pane: if the pane goes first, the watcher goes with it and this handler does
    // not run.
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // If the path does not exist, or the preview has moved on meanwhile, the button just stays
        // hidden.
        if (watcher->result() && current()) {
            m_open->show();
            m_actionRow->refresh();
        }
    });
    // The worker gets its own copy of the path and touches neither the pane nor the preview.
    watcher->setFuture(
        QtConcurrent::run([path = resource->url.toLocalFile()] { return QFileInfo::exists(path); }));
}

// Built afresh whenever the menu is about to open, so language, palette and selection are up to
// date without further signals. Without a resource, or for a pane whose item is gone, it stays
// empty.
void ResultPreviewPane::renderMenu() {
    m_menu->clear();
    const std::optional<ReplyResource>& resource = m_preview.resource();
    if (!resource || !current())
        return;
    const QColor color = palette().color(QPalette::WindowText);
    const auto icon = [&](const char* name) {
        return QIcon(symbolPixmap(QString::fromLatin1(name), 16, color, devicePixelRatioF()));
    };
    // Copied, because the entries run later, when the preview's resource may be a different one.
    const QUrl url = resource->url;
    m_menu->addAction(icon("arrow-up-forward-app"), L10n::text(tx("用默认应用打开")), this,
                      [this, url] { open(url); });
    if (url.isLocalFile())
        m_menu->addAction(icon("folder"), L10n::text(tx("在文件管理器中显示")), this,
                          [this, url] { m_reveal.reveal(url.toLocalFile()); });
    const std::optional<ReplyArtifact>& selected = m_preview.selectedArtifact();
    // Offered only when the selected artifact carries a change: the entry then shows the file
    // itself as it is now.
    if (selected && selected->change) {
        m_menu->addSeparator();
        m_menu->addAction(L10n::text(tx("预览当前文件")), this, [this] {
            // A copy and not a reference, since show() may replace the preview's own resource
            // while still using its argument.
            if (const std::optional<ReplyResource> shown = m_preview.resource(); shown && current())
                m_preview.show(*shown);
        });
    }
}

void ResultPreviewPane::open(const QUrl& url) {
    // The desktop's handler may take seconds to say how it went; until then the buttons say the item is
    // opening, and take no second click that would open it twice.
    ++m_opening;
    // Counting must come before m_opener.open(). If the result came back within that call,
    // finishedOpening() would find 0 and leave 0, and counting afterwards would leave 1 and the
    // buttons disabled for good.
    renderOpening();
    m_opener.open(url);
}

void ResultPreviewPane::finishedOpening(PreviewOpener::Outcome outcome) {
    // The count drops before the test of current(), so the buttons are released whatever became of
    // the item; only the notice is dropped for an old one. With two opens under way, the first
    // result takes the count from 2 to 1 and the buttons stay disabled.
    m_opening = std::max(m_opening - 1, 0);
    renderOpening();
    if (!current())
        return;
    m_openFailed = PreviewOpener::failed(outcome);
    m_noticeText = PreviewOpener::notice(outcome);
    renderFooter();
}

// Draws the open button from m_opening alone, so it can run at any time, including on a language
// change. The folder card's button is looked up in the present body, since other bodies have none.
void ResultPreviewPane::renderOpening() {
    const bool opening = m_opening > 0;
    m_open->setText(L10n::text(opening ? tx("正在打开…") : tx("打开")));
    m_open->setEnabled(!opening);
    if (m_bodyWidget)
        if (auto* folder = m_bodyWidget->findChild<QAbstractButton*>(QStringLiteral("preview-open-folder")))
            folder->setEnabled(!opening);
    // The button's text has changed, and with it the width it needs. The row is still missing
    // while the footer is being built.
    if (m_actionRow)
        m_actionRow->refresh();
}

QString ResultPreviewPane::noticeText() const {
    return m_noticeText.key.isEmpty() ? QString() : L10n::text(m_noticeText);
}

void ResultPreviewPane::openLink(const QString& target) {
    // Never the browser: a link is another item for the preview, or nothing. Relative links resolve against the
    // folder the document was built with (a file's own folder, an answer's working folder).
    const std::optional<ReplyResource> resource =
        ReplyResource::make(QUrl(target, QUrl::TolerantMode), QString(), m_preview.markdownCwd(), false);
    // A target that make() turns down gives no resource, and the click does nothing.
    if (resource && current())
        m_preview.show(*resource);
}

// A second click, or one on a pane whose item is gone, must not close what the preview shows now.
void ResultPreviewPane::closePane() {
    if (!current())
        return;
    if (!m_preview.artifacts().isEmpty()) {
        // The list stays; only the item goes.
        m_preview.clearContent();
        m_preview.setExpanded(false);
        m_preview.present(false);
    } else {
        // With no artifact list to go back to, the whole preview is closed.
        m_preview.close(true);
    }
}
