#include "content/ResultPreviewView.h"

#include "content/PreviewArtifactColumn.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPane.h"
#include "ui/MarluneTypography.h"

#include <QBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Hidden now (so nothing of it shows or takes input), deleted on the next turn: the call may come from one of
// its own buttons.
void discard(QWidget* widget) {
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
}

} // namespace

ResultPreviewView::ResultPreviewView(ResultPreview& preview, UrlOpener& opener, FileReveal& reveal,
                                     PasteBoard& pasteBoard, QWidget* parent)
    : QWidget(parent), m_preview(preview), m_opener(opener), m_reveal(reveal), m_pasteBoard(pasteBoard),
      m_root(new QBoxLayout(QBoxLayout::LeftToRight, this)), m_generation(preview.generation()) {
    setObjectName(QStringLiteral("result-preview-view"));
    setFont(MarluneTypography{}.font(14, 15));
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(kSpacing);
    // Connected before any pane exists, so a new generation replaces the pane before the old one hears of it.
    // A pane is made when an item is set: clearing the old item emits other changes while its resource is
    // still there, and those must not build a pane for it again.
    connect(&m_preview, &ResultPreview::resourceChanged, this, [this] { render(true); });
    for (auto signal :
         {&ResultPreview::artifactsChanged, &ResultPreview::stackedChanged, &ResultPreview::loadingChanged,
          &ResultPreview::errorChanged, &ResultPreview::imageChanged, &ResultPreview::playerChanged,
          &ResultPreview::htmlChanged, &ResultPreview::markdownChanged, &ResultPreview::fileChanged,
          &ResultPreview::infoChanged})
        connect(&m_preview, signal, this, [this] { render(false); });
    render(true);
}

ResultPreviewView::~ResultPreviewView() = default;

PreviewArtifactColumn* ResultPreviewView::column() const {
    return m_column;
}

ResultPreviewPane* ResultPreviewView::pane() const {
    return m_pane;
}

double ResultPreviewView::listHeight(double stackHeight) {
    return std::min(std::max(stackHeight + 64, 80.0), 440.0);
}

void ResultPreviewView::setStackHeight(double height) {
    const double list = listHeight(height);
    if (std::abs(list - m_preview.artifactHeight()) <= 1)
        return;
    m_preview.setArtifactHeight(list);
    m_preview.position();
    renderColumnSize();
}

int ResultPreviewView::stackedHeight(double listHeight, int viewHeight) {
    // Three fifths: with an image card's thumbnail among them, half the panel held two whole cards.
    const double share = (viewHeight - kSpacing) * 3.0 / 5.0;
    return int(std::max(double(kStackedHeight), std::min(listHeight, share)));
}

void ResultPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    renderColumnSize();
}

void ResultPreviewView::render(bool makesPane) {
    if (m_preview.generation() != m_generation) {
        m_generation = m_preview.generation();
        discard(m_pane);
        m_pane = nullptr;
    }
    const bool hasList = !m_preview.artifacts().isEmpty();
    if (hasList && !m_column) {
        m_column = new PreviewArtifactColumn(m_preview, this);
        connect(m_column, &PreviewArtifactColumn::stackHeightChanged, this,
                [this](int height) { setStackHeight(height); });
        m_root->insertWidget(0, m_column);
        setStackHeight(m_column->stackHeight());
    } else if (!hasList && m_column) {
        discard(m_column);
        m_column = nullptr;
    }
    const bool hasItem = m_preview.resource().has_value();
    if (hasItem && !m_pane && makesPane) {
        m_pane = new ResultPreviewPane(m_preview, m_opener, m_reveal, m_pasteBoard, this);
        m_root->addWidget(m_pane, 1);
    } else if (!hasItem && m_pane) {
        discard(m_pane);
        m_pane = nullptr;
    }
    m_root->setDirection(m_preview.stacked() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    renderColumnSize();
}

void ResultPreviewView::renderColumnSize() {
    if (!m_column)
        return;
    const bool stacked = m_preview.stacked();
    // Fills the panel's width when stacked or shown alone; 220 beside a pane.
    if (stacked || !m_pane) {
        m_column->setMinimumWidth(0);
        m_column->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_column->setFixedWidth(kColumnWidth);
    }
    // A list of a fixed strip above the item showed a single card, a thumbnail cut in half: it takes what its
    // cards need, up to three fifths of the panel.
    if (stacked)
        m_column->setFixedHeight(stackedHeight(m_preview.artifactHeight(), height()));
    else {
        m_column->setMinimumHeight(0);
        m_column->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}
