#include "content/ResultPreview.h"

#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewPlacement.h"
#include "platform/PasteBoard.h"
#include "platform/WindowTraits.h"
#include "ui/IslandDrag.h"
#include "ui/Surfaces.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QResizeEvent>

namespace {

// The panel's view until the preview views exist: the glass under drag margins.
class PreviewPlaceholder : public QWidget {
public:
    explicit PreviewPlaceholder(QWidget* parent = nullptr)
        : QWidget(parent), m_surface(new PassiveGlassSurface(16, this)),
          m_margins(new IslandDragMargins(16, 16, 12, this)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        m_surface->setGeometry(rect());
        m_margins->setGeometry(rect());
        QWidget::resizeEvent(event);
    }

private:
    PassiveGlassSurface* m_surface;
    IslandDragMargins* m_margins;
};

// One block showing text as it stands (a file's text, a diff), never read as markdown.
ReplyMarkdown verbatim(const QString& text, bool code) {
    ReplyMarkdown model;
    ReplyMarkdown::Block block;
    block.text = {ReplyRun::plain(text)};
    block.code = code;
    model.blocks = {block};
    return model;
}

} // namespace

ResultPreview::ResultPreview(WindowTraits& traits, ScreenModel& screens, QObject* parent)
    : ResultPreview(traits, screens, Timeouts(), parent) {
}

ResultPreview::ResultPreview(WindowTraits& traits, ScreenModel& screens, Timeouts timeouts, QObject* parent)
    : QObject(parent), m_traits(traits), m_screens(screens), m_timeouts(timeouts) {
}

ResultPreview::~ResultPreview() {
    clearContent();
    delete m_panel;
}

ResultPreview& ResultPreview::shared() {
    static auto* const preview = new ResultPreview(WindowTraits::shared(), ScreenModel::shared());
    return *preview;
}

ResultPreviewPanel* ResultPreview::panel() const {
    return m_panel;
}

void ResultPreview::setAnchor(QWidget* anchor) {
    m_anchor = anchor;
    if (m_panel)
        m_panel->setDragTarget(anchor);
}

void ResultPreview::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    emit expandedChanged();
}

void ResultPreview::show(const ReplyResource& resource) {
    if (m_resource == resource && !m_selectedArtifact && !m_error)
        return;
    clearContent();
    setResource(resource);
    setLoading(true);
    present(true);
    startLoad(resource);
}

void ResultPreview::close(bool clearArtifacts) {
    if (clearArtifacts) {
        setArtifacts({});
        m_artifactOwner.clear();
    }
    if (m_panel) {
        m_panel->orderOut();
        m_panel->setContentView(nullptr);
        m_panel->deleteLater();
        m_panel = nullptr;
        emit panelChanged();
    }
    clearContent();
}

void ResultPreview::clearContent() {
    m_generation = QUuid::createUuid();
    if (m_loadCancelled)
        *m_loadCancelled = true;
    m_loadCancelled.reset();
    if (m_copyCancelled)
        *m_copyCancelled = true;
    m_selectedArtifact.reset();
    if (m_player) {
        m_player->pause();
        m_player->setSource(QUrl());
        m_player->deleteLater();
        m_player = nullptr;
        emit playerChanged();
    }
    m_imageURL.reset();
    setCopyStatusText(LocalizedText());
    setImage(QImage());
    setFile(std::nullopt);
    setMarkdown(std::nullopt, QString());
    setHtml(std::nullopt);
    setResource(std::nullopt);
    setError(std::nullopt);
    setInfo(QString());
    setLoading(false);
    m_temporaryDirectory.reset();
}

void ResultPreview::showMarkdown(const QString& text, const QString& cwd) {
    clearContent();
    setResource(ReplyResource::make(QUrl::fromLocalFile(tx("/回答.md").displayString()),
                                    tx("完整回答").displayString(), QString(), false));
    setMarkdown(ReplyMarkdown(text, cwd, QStringList()), cwd);
    present(true);
}

void ResultPreview::showArtifact(const ReplyArtifact& artifact) {
    if (m_selectedArtifact == artifact && !m_error)
        return;
    if (artifact.change) {
        clearContent();
        setResource(artifact.resource);
        const QString diff = artifact.change->diff;
        setMarkdown(
            verbatim(diff.isEmpty() ? tx("此变更没有可读取的差异正文。").displayString() : diff, true),
            QString());
        setInfo(artifact.detail() + (artifact.change->truncated
                                         ? tx(" · 差异过长，预览已截断").displayString()
                                         : tx(" · 本轮已应用的差异").displayString()));
        present(true);
    } else if (artifact.block) {
        clearContent();
        const QString path =
            artifact.block->code ? tx("/代码片段.txt").displayString() : tx("/回答表格.md").displayString();
        setResource(ReplyResource::make(QUrl::fromLocalFile(path), artifact.title(), QString(), false));
        ReplyMarkdown model;
        model.blocks = {*artifact.block};
        setMarkdown(model, QString());
        setInfo(artifact.detail());
        present(true);
    } else if (artifact.resource) {
        show(*artifact.resource);
    } else {
        return;
    }
    m_selectedArtifact = artifact;
}

void ResultPreview::updateArtifacts(const QList<ReplyArtifact>& artifacts, const QString& owner) {
    if (owner == m_artifactOwner) {
        setArtifacts(artifacts);
        if (!artifacts.isEmpty()) {
            if (!m_panel)
                present(false);
            else
                position();
        } else if (!m_resource) {
            close(false);
        } else {
            position();
        }
        return;
    }
    close(true);
    m_artifactOwner = owner;
    setArtifacts(artifacts);
    if (!artifacts.isEmpty())
        present(false);
}

void ResultPreview::restoreArtifacts() {
    if (m_panel && m_panel->isVisible())
        return;
    if (!m_artifacts.isEmpty() || m_resource)
        present(false);
}

void ResultPreview::copyImage(PasteBoard&) {
    if (m_copying)
        return;
    setCopyStatusText(tx("复制失败"));
}

PreviewResult<ResultPreview::ImageCopy> ResultPreview::imageCopyData(const QUrl&, const QImage&) {
    return PreviewFailure::unavailable(tx("复制失败").displayString());
}

bool ResultPreview::showsArtifactList() const {
    return !m_resource && !m_artifacts.isEmpty();
}

QSizeF ResultPreview::preferredSize() const {
    return ResultPreviewPlacement::preferredSize(showsArtifactList(), !m_artifacts.isEmpty(), m_expanded,
                                                 m_artifactHeight);
}

void ResultPreview::present(bool activate) {
    if (m_panel) {
        position();
        if (!m_panel->isVisible())
            m_panel->orderFront(false);
        return;
    }
    m_panel = new ResultPreviewPanel(m_traits);
    m_panel->setDragTarget(m_anchor);
    m_panel->setContentView(new PreviewPlaceholder);
    setExpanded(false);
    emit panelChanged();
    position();
    m_panel->orderFront(activate);
}

std::optional<ScreenInfo> ResultPreview::placementScreen() const {
    const QList<ScreenInfo> screens = m_screens.screens();
    if (m_preferredScreen) {
        // A screen that went away counts as none.
        for (const ScreenInfo& screen : screens)
            if (screen.displayID == m_preferredScreen->displayID && screen.name == m_preferredScreen->name)
                return screen;
    }
    if (m_anchor) {
        const QPointF centre = m_screens.toDesign(QRectF(m_anchor->geometry())).center();
        for (const ScreenInfo& screen : screens)
            if (screen.frame.contains(centre))
                return screen;
    }
    if (screens.isEmpty())
        return std::nullopt;
    return screens.first();
}

void ResultPreview::position() {
    if (!m_panel)
        return;
    const std::optional<ScreenInfo> screen = placementScreen();
    if (!screen)
        return;
    ResultPreviewPlacement::Inputs in;
    in.bounds = screen->visibleFrame.adjusted(12, 12, -12, -12);
    if (m_anchorContentFrame)
        in.anchor = *m_anchorContentFrame;
    else if (m_anchor)
        in.anchor = m_screens.toDesign(QRectF(m_anchor->geometry()));
    else
        in.anchor = screen->frame;
    in.contentFrame = m_anchorContentFrame;
    in.topicFrame = m_anchorTopicFrame;
    in.contentWidth = m_anchorContentWidth;
    in.topInset = m_anchorTopInset;
    in.contentHeight = m_anchorContentHeight;
    in.hasArtifacts = !m_artifacts.isEmpty();
    in.hasResource = m_resource.has_value();
    in.expanded = m_expanded;
    in.artifactHeight = m_artifactHeight;
    const ResultPreviewPlacement::Placement placement = ResultPreviewPlacement::place(in);
    setStacked(placement.stacked);
    const QRectF global = m_screens.toGlobal(placement.frame);
    const QRect rect = global.toRect();
    if (m_panel->geometry() != rect)
        m_panel->setGeometry(rect);
}

void ResultPreview::waitForRemovals() {
}

void ResultPreview::startLoad(ReplyResource) {
    setLoading(false);
}

void ResultPreview::startCopy(PasteBoard&, QUrl, QImage) {
}

void ResultPreview::setResource(const std::optional<ReplyResource>& resource) {
    if (m_resource == resource)
        return;
    m_resource = resource;
    emit resourceChanged();
}

void ResultPreview::setImage(const QImage& image) {
    if (m_image.isNull() && image.isNull())
        return;
    m_image = image;
    emit imageChanged();
}

void ResultPreview::setFile(const std::optional<QUrl>& file) {
    if (m_file == file)
        return;
    m_file = file;
    emit fileChanged();
}

void ResultPreview::setMarkdown(const std::optional<ReplyMarkdown>& markdown, const QString& cwd) {
    if (!m_markdown && !markdown)
        return;
    m_markdown = markdown;
    m_markdownCwd = markdown ? cwd : QString();
    emit markdownChanged();
}

void ResultPreview::setHtml(const std::optional<QString>& html) {
    if (m_html == html)
        return;
    m_html = html;
    emit htmlChanged();
}

void ResultPreview::setError(const std::optional<QString>& error) {
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void ResultPreview::setInfo(const QString& info) {
    if (m_info == info)
        return;
    m_info = info;
    emit infoChanged();
}

void ResultPreview::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void ResultPreview::setStacked(bool stacked) {
    if (m_stacked == stacked)
        return;
    m_stacked = stacked;
    emit stackedChanged();
}

void ResultPreview::setCopyStatusText(const LocalizedText& text) {
    if (m_copyStatusText == text)
        return;
    m_copyStatusText = text;
    emit copyStatusTextChanged();
}

void ResultPreview::setCopying(bool copying) {
    if (m_copying == copying)
        return;
    m_copying = copying;
    emit copyingChanged();
}

void ResultPreview::setArtifacts(const QList<ReplyArtifact>& artifacts) {
    if (m_artifacts == artifacts)
        return;
    m_artifacts = artifacts;
    emit artifactsChanged();
}
