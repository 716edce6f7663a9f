/*
 * Shows an answer's text as laid-out blocks, parsed in the background. New input drops the old
 * document and shows a placeholder; when the parse returns, rebuild() replaces the whole body from
 * the document and the current flags. Every change of look (font size, collapsing, expanding) goes
 * through rebuild() as well, without parsing again. Each rebuild ends by reporting the preferred
 * width, which is emitted only once the widget has been shown and only when it differs from the
 * last one.
 */
#include "content/ReplyAnswerText.h"

#include "content/ReplyMarkdownBlocks.h"
#include "content/ReplyResourceList.h"
#include "content/ReplyTextFormat.h"
#include "content/ResultPreview.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/TextColors.h"
#include "ui/TintedButton.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

// A null preview or defaults falls back to the shared one. Both are kept as references, so objects
// passed in must outlive this widget.
ReplyAnswerText::ReplyAnswerText(ReplyAnswerInput input, Options options, ResultPreview* preview,
                                 Defaults* defaults, PasteBoard* pasteBoard, QWidget* parent)
    : QWidget(parent), m_input(std::move(input)), m_options(options),
      m_preview(preview ? *preview : ResultPreview::shared()),
      m_defaults(defaults ? *defaults : Defaults::standard()), m_pasteBoard(pasteBoard) {
    m_large = Setting::largeIslandFont.value(m_defaults);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(9);
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key != Setting::largeIslandFont.key())
            return;
        const bool large = Setting::largeIslandFont.value(m_defaults);
        // The signal can come without a new value; rebuilding then would replace every widget for
        // nothing.
        if (large == m_large)
            return;
        m_large = large;
        rebuild();
    });
    startParse();
}

ReplyAnswerText::~ReplyAnswerText() {
    // The parse stops between runs; its result is dropped.
    if (m_cancellation)
        m_cancellation->cancel();
}

void ReplyAnswerText::setInput(ReplyAnswerInput input) {
    // Equal input keeps the parsed document and whatever the user has expanded; anything else
    // starts over, collapsed.
    if (input == m_input)
        return;
    m_input = std::move(input);
    startParse();
}

void ReplyAnswerText::setCollapsesMiddle(bool collapses) {
    if (collapses == m_options.collapsesMiddle)
        return;
    m_options.collapsesMiddle = collapses;
    // Forgotten on every switch, so turning collapsing on again starts with the middle hidden.
    m_expanded = false;
    rebuild();
}

bool ReplyAnswerText::collapsed() const {
    // True only for a parsed document that has an excerpt: one without it is shown whole even when
    // collapsing is asked for.
    return m_options.collapsesMiddle && !m_expanded && m_document && m_document->excerpt;
}

qreal ReplyAnswerText::contentWidth() const {
    // A stand-by width until the parse has given something to measure.
    if (!m_document)
        return 500;
    const QFontMetricsF metrics(ReplyTextFormat::answerFont(13, QFont::Normal, true));
    // The width wanted stops at 900: a line's first characters tell whether it is wider, and a line of
    // hundreds of kilobytes is never shaped whole on the main thread.
    const auto measure = [&metrics](const QString& line) {
        return metrics.horizontalAdvance(line.left(512));
    };
    // Measures what is on screen: while collapsed, a wide line in the hidden middle does not widen
    // the answer.
    if (collapsed())
        return ReplyMarkdown::preferredWidth(m_document->excerpt->first + m_document->excerpt->last, measure);
    return ReplyMarkdown::preferredWidth(m_document->blocks, measure);
}

void ReplyAnswerText::startParse() {
    if (m_cancellation)
        m_cancellation->cancel();
    // A new token for each parse: the old one stays cancelled for the run that still holds it.
    m_cancellation = CodexCancelToken::create();
    m_document.reset();
    m_expanded = false;
    ++m_parses;
    // Puts the placeholder up before the parse begins, since the old document is already gone.
    rebuild();
    parse(++m_generation, m_input, m_cancellation);
}

// Input and token are taken by value, because m_input and m_cancellation may be replaced while
// this waits.
QCoro::Task<void> ReplyAnswerText::parse(quint64 generation, ReplyAnswerInput input,
                                         ReplyBackground::Cancellation cancel) {
    QPointer<ReplyAnswerText> self(this);
    ReplyMarkdown document = co_await ReplyBackground::markdown(input.text, input.cwd, input.images, cancel);
    // The widget may be gone after the wait, so self is tested before any member is read. A result
    // also has to be of the latest generation: if input changes during parse 1, parse 2 is under
    // way and the first result is dropped.
    if (!self || cancel->isCancelled() || self->m_generation != generation)
        co_return;
    m_document = std::move(document);
    rebuild();
    emit documentChanged();
}

void ReplyAnswerText::clearBody() {
    QLayoutItem* item = nullptr;
    // Takes the trailing stretch out as well, so stretches do not pile up over rebuilds. The
    // layout item is ours to delete once taken; its widget is not deleted with it.
    while ((item = m_layout->takeAt(0))) {
        // Later: a button of the body may be the one whose click rebuilds it.
        if (QWidget* widget = item->widget()) {
            widget->setObjectName(QString()); // the part a name finds is the one shown
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

TintedButton* ReplyAnswerText::button(const char* name, const LocalizedText& text, bool accent) {
    auto* result = new TintedButton(TintedButtonStyle{false, 32}, this);
    result->setObjectName(QLatin1String(name));
    auto* label = new QLabel(L10n::text(text));
    label->setTextFormat(Qt::PlainText);
    label->setFont(MarluneTypography{m_large}.font(11, 12));
    if (accent)
        setTextColor(label, palette().color(QPalette::Highlight));
    result->setContent(label);
    result->setAccessibleName(label->text());
    result->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_layout->addWidget(result, 0, Qt::AlignLeft);
    return result;
}

// The list picks the blocks to show, such as one end of the excerpt; nullopt shows the whole
// document.
void ReplyAnswerText::blocks(const char* name, std::optional<QList<ReplyMarkdown::Block>> list) {
    auto* view = new ReplyMarkdownBlocks(*m_document, std::move(list), true, m_large, m_pasteBoard, this);
    view->setObjectName(QLatin1String(name));
    connect(view, &ReplyTextCanvas::linkActivated, this, &ReplyAnswerText::openLink);
    m_layout->addWidget(view);
}

// There are three bodies: the placeholder without a document, the two ends of the excerpt around
// an expand button while collapsed, or the whole answer. References to earlier body widgets must
// not be kept across this call.
void ReplyAnswerText::rebuild() {
    clearBody();
    if (!m_document) {
        auto* placeholder = new QLabel(L10n::text(tx("正在整理结果…")), this);
        placeholder->setObjectName(QStringLiteral("answer-placeholder"));
        placeholder->setTextFormat(Qt::PlainText);
        placeholder->setFont(MarluneTypography{m_large}.font(14, 15));
        setSecondary(placeholder);
        m_layout->addWidget(placeholder);
    } else if (collapsed()) {
        blocks("answer-first", m_document->excerpt->first);
        TintedButton* expand = button("answer-expand", tx("......展开所有内容"), true);
        expand->setAccessibleDescription(L10n::text(tx("内容已折叠")));
        connect(expand, &QAbstractButton::clicked, this, [this] {
            m_expanded = true;
            rebuild();
        });
        blocks("answer-last", m_document->excerpt->last);
    } else {
        blocks("answer-first", std::nullopt);
        // Offered only where an excerpt exists, since otherwise there is nothing to fold back to.
        if (m_options.collapsesMiddle && m_document->excerpt) {
            TintedButton* collapse = button("answer-collapse", tx("收起内容"), true);
            collapse->setAccessibleDescription(L10n::text(tx("已展开")));
            connect(collapse, &QAbstractButton::clicked, this, [this] {
                m_expanded = false;
                rebuild();
            });
        }
        bool hasTable = false;
        // Stops at the first table; one is enough to offer the full view, which gets the source
        // text rather than the parsed blocks.
        for (qsizetype i = 0; i < m_document->blocks.size() && !hasTable; ++i)
            hasTable = m_document->blocks.shape(i).table();
        if (hasTable) {
            TintedButton* full = button("answer-full", tx("展开完整内容"), false);
            connect(full, &QAbstractButton::clicked, this,
                    [this] { m_preview.showMarkdown(m_input.text, m_input.cwd); });
        }
    }
    // Below either form of the answer, so resources stay reachable while the middle is hidden.
    if (m_document && m_options.showsResources && !m_document->resources.isEmpty()) {
        auto* resources = new ReplyResourceList(
            m_document->resources, [this](const ReplyResource& resource) { m_preview.show(resource); },
            &m_defaults, this);
        resources->setObjectName(QStringLiteral("answer-resources"));
        m_layout->addWidget(resources);
    }
    // Takes up spare height, keeping the body at the top.
    m_layout->addStretch(1);
    // Comes last because expanding or collapsing changes which blocks contentWidth() measures.
    reportWidth();
}

void ReplyAnswerText::openLink(const QString& target) {
    // Never the browser: a link is a resource for the preview, or nothing.
    const std::optional<ReplyResource> resource =
        ReplyResource::make(QUrl(target, QUrl::TolerantMode), QString(), m_input.cwd, false);
    if (resource)
        m_preview.show(*resource);
}

void ReplyAnswerText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show reports; later changes are reported by rebuild(), hidden or not.
    if (m_shown)
        return;
    m_shown = true;
    reportWidth();
}

void ReplyAnswerText::reportWidth() {
    if (!m_shown)
        return;
    const qreal width = contentWidth();
    // Rebuilds often leave the width as it was, and listeners hear only of a real change.
    if (m_reportedWidth == width)
        return;
    m_reportedWidth = width;
    emit preferredWidthChanged(width);
}
