#include "content/ResultPreview.h"

#include "content/PreviewImageCopy.h"
#include "content/PreviewLocalRead.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewPlacement.h"
#include "platform/PasteBoard.h"
#include "platform/WindowFocus.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "ui/IslandDrag.h"
#include "ui/Surfaces.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QResizeEvent>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

#include <cerrno>
#include <sys/stat.h>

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

// The preview's blocking work, at the priority of work the user waits for.
QThreadPool* previewPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("result-preview"));
        made->setMaxThreadCount(2);
        return made;
    }();
    return pool;
}

} // namespace

ResultPreview::ResultPreview(WindowTraits& traits, WindowShape& shape, WindowFocus& focus,
                             ScreenModel& screens, QObject* parent)
    : ResultPreview(traits, shape, focus, screens, Timeouts(), parent) {
}

ResultPreview::ResultPreview(WindowTraits& traits, WindowShape& shape, WindowFocus& focus,
                             ScreenModel& screens, Timeouts timeouts, QObject* parent)
    : QObject(parent), m_traits(traits), m_shape(shape), m_focus(focus), m_screens(screens),
      m_timeouts(timeouts), m_downloadFolder(*previewPool()) {
}

ResultPreview::~ResultPreview() {
    clearContent();
    delete m_panel;
    waitForRemovals();
}

ResultPreview& ResultPreview::shared() {
    static auto* const preview = new ResultPreview(WindowTraits::shared(), WindowShape::shared(),
                                                   WindowFocus::shared(), ScreenModel::shared());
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
    m_fileAskedAt = std::chrono::steady_clock::now();
    clearContent();
    setResource(resource);
    setLoading(true);
    present(true);
    m_loadCancelled = std::make_shared<std::atomic<bool>>(false);
    // The load starts on the next turn of the event loop, so one superseded in this turn never writes.
    QMetaObject::invokeMethod(
        this,
        [this, resource, generation = m_generation, cancel = m_loadCancelled] {
            runLoad(resource, generation, cancel);
        },
        Qt::QueuedConnection);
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
        m_loadCancelled->store(true);
    m_loadCancelled.reset();
    m_download.reset();
    if (m_copyCancelled)
        m_copyCancelled->store(true);
    m_selectedArtifact.reset();
    if (m_player) {
        // A view may hold it a little longer: it plays nothing from now on.
        m_player->unload();
        m_player.reset();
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
    m_downloadFolder.remove();
}

void ResultPreview::showMarkdown(const QString& text, const QString& cwd) {
    clearContent();
    setResource(ReplyResource::make(QUrl::fromLocalFile(tx("/回答.md").displayString()),
                                    tx("完整回答").displayString(), QString(), false));
    present(true);
    // An answer of up to a megabyte is parsed off the main thread; the document follows within moments.
    m_loadCancelled = std::make_shared<std::atomic<bool>>(false);
    runMarkdown(text, cwd, m_generation, m_loadCancelled);
}

QCoro::Task<void> ResultPreview::runMarkdown(QString text, QString cwd, QUuid generation, Cancel cancel) {
    QPointer<ResultPreview> self(this);
    QFuture<ReplyMarkdown> parsing = QtConcurrent::run(previewPool(), [text, cwd, cancel] {
        return ReplyMarkdown(text, cwd, QStringList(), [cancel] { return cancel->load(); });
    });
    const ReplyMarkdown model = co_await parsing;
    if (!self || !current(generation, cancel))
        co_return;
    setMarkdown(model, cwd);
}

void ResultPreview::showArtifact(const ReplyArtifact& artifact) {
    if (m_selectedArtifact == artifact && !m_error)
        return;
    if (artifact.change) {
        clearContent();
        setResource(artifact.resource);
        const QString diff = artifact.change->diff;
        setMarkdown(PreviewLocalRead::verbatim(
                        diff.isEmpty() ? tx("此变更没有可读取的差异正文。").displayString() : diff, true),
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
    m_panel = new ResultPreviewPanel(m_traits, m_shape, m_focus);
    m_panel->setDragTarget(m_anchor);
    m_panel->setContentView(new PreviewPlaceholder);
    setExpanded(false);
    emit panelChanged();
    position();
    m_panel->orderFront(activate);
}

std::optional<ScreenInfo> ResultPreview::placementScreen() const {
    const QList<ScreenInfo> screens = m_screens.screens();
    if (const std::optional<ScreenInfo>& preferred = m_anchoring.screen) {
        // A screen that went away counts as none.
        for (const ScreenInfo& screen : screens)
            if (screen.displayID == preferred->displayID && screen.name == preferred->name)
                return screen;
    }
    if (m_anchor) {
        const QPointF centre = QRectF(m_anchor->geometry()).center();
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
    if (m_anchoring.contentFrame)
        in.anchor = *m_anchoring.contentFrame;
    else if (m_anchor)
        in.anchor = QRectF(m_anchor->geometry());
    else
        in.anchor = screen->frame;
    in.contentFrame = m_anchoring.contentFrame;
    in.topicFrame = m_anchoring.topicFrame;
    in.contentWidth = m_anchoring.contentWidth;
    in.topInset = m_anchoring.topInset;
    in.contentHeight = m_anchoring.contentHeight;
    in.hasArtifacts = !m_artifacts.isEmpty();
    in.hasResource = m_resource.has_value();
    in.expanded = m_expanded;
    in.artifactHeight = m_artifactHeight;
    const ResultPreviewPlacement::Placement placement = ResultPreviewPlacement::place(in);
    setStacked(placement.stacked);
    // Beside an island with little room on its side the enlarged panel is the same size: nothing to offer.
    ResultPreviewPlacement::Inputs toggled = in;
    toggled.expanded = !in.expanded;
    const bool expandable = ResultPreviewPlacement::place(toggled).frame.size() != placement.frame.size();
    if (expandable != m_expandable) {
        m_expandable = expandable;
        emit expandableChanged();
    }
    const QRect rect = placement.frame.toRect();
    if (m_panel->geometry() != rect)
        m_panel->setGeometry(rect);
}

void ResultPreview::waitForRemovals() {
    m_download.reset();
    m_downloadFolder.waitForRemovals();
}

bool ResultPreview::current(const QUuid& generation, const Cancel& cancel) const {
    return !cancel->load() && m_generation == generation;
}

void ResultPreview::fail(const QString& message) {
    setError(message);
    setLoading(false);
}

QCoro::Task<void> ResultPreview::runLoad(ReplyResource resource, QUuid generation, Cancel cancel) {
    QPointer<ResultPreview> self(this);
    if (!current(generation, cancel))
        co_return;
    if (resource.isLocal()) {
        // Calls and lambdas outside the co_await: GCC 12 may destroy their temporaries twice.
        QCoro::Task<void> local = loadLocal(resource.url, resource.kind, generation, cancel);
        co_await std::move(local);
        co_return;
    }
    QFuture<QString> made = m_downloadFolder.make();
    const QString folder = co_await made;
    if (!self || !current(generation, cancel)) {
        // Made for a load that no longer counts: nobody else knows of it.
        if (folder.isEmpty())
            co_return;
        if (self)
            m_downloadFolder.discard(folder);
        else
            PreviewDownloadFolder::removeOn(*previewPool(), folder);
        co_return;
    }
    if (folder.isEmpty()) {
        fail(PreviewLocalRead::generalFailure());
        co_return;
    }
    m_downloadFolder.adopt(folder);
    m_download = std::make_unique<PreviewDownload>(PreviewDownload::limitFor(resource.kind), m_timeouts);
    QCoro::Task<PreviewResult<PreviewDownload::Downloaded>> fetch =
        m_download->fetch(resource.url, resource.kind, folder);
    const PreviewResult<PreviewDownload::Downloaded> downloaded = co_await std::move(fetch);
    if (!self || !current(generation, cancel))
        co_return;
    m_download.reset();
    if (!downloaded) {
        fail(downloaded.error().message);
        co_return;
    }
    m_fileAskedAt = std::chrono::steady_clock::now();
    QCoro::Task<void> local =
        loadLocal(QUrl::fromLocalFile(downloaded->path), downloaded->kind, generation, cancel);
    co_await std::move(local);
}

QCoro::Task<void> ResultPreview::loadLocal(QUrl url, ReplyResource::Kind kind, QUuid generation,
                                           Cancel cancel) {
    QPointer<ResultPreview> self(this);
    QFuture<PreviewLocalRead> reading = QtConcurrent::run(previewPool(), [url, kind, cancel] {
        PreviewLocalRead read = PreviewLocalRead::read(url, kind, cancel);
        // The media module loads here, off the main thread; without it the file shows as a card.
        if (read.what == PreviewLocalRead::What::Player && !PreviewPlayer::loadModule())
            read.what = PreviewLocalRead::What::File;
        return read;
    });
    const PreviewLocalRead read = co_await reading;
    if (!self || !current(generation, cancel))
        co_return;
    setInfo(read.info);
    if (read.error) {
        fail(*read.error);
        co_return;
    }
    switch (read.what) {
    case PreviewLocalRead::What::File:
        setFile(url, kind == ReplyResource::Kind::Video || kind == ReplyResource::Kind::Audio);
        break;
    case PreviewLocalRead::What::Image:
        m_imageURL = url;
        setImage(read.image);
        break;
    case PreviewLocalRead::What::Player:
        m_player = PreviewPlayer::make(url);
        emit playerChanged();
        break;
    case PreviewLocalRead::What::Html:
        setHtml(read.text);
        break;
    case PreviewLocalRead::What::Markdown:
        setMarkdown(read.markdown, read.cwd);
        if (read.markdown && read.markdown->partial)
            runMarkdown(read.text, read.cwd, generation, cancel); // the whole follows the first blocks
        break;
    }
    setLoading(false);
}

void ResultPreview::copyImage(PasteBoard& pasteBoard) {
    if (m_copying)
        return;
    if (!m_imageURL || m_image.isNull()) {
        setCopyStatusText(tx("复制失败"));
        return;
    }
    m_copyCancelled = std::make_shared<std::atomic<bool>>(false);
    setCopying(true);
    setCopyStatusText(tx("正在复制…"));
    QMetaObject::invokeMethod(
        this,
        [this, board = QPointer<PasteBoard>(&pasteBoard), url = *m_imageURL, image = m_image,
         changes = pasteBoard.changeCount(), generation = m_generation,
         cancel = m_copyCancelled] { runCopy(board, url, image, changes, generation, cancel); },
        Qt::QueuedConnection);
}

QCoro::Task<void> ResultPreview::runCopy(QPointer<PasteBoard> pasteBoard, QUrl url, QImage preview,
                                         quint64 changeCount, QUuid generation, Cancel cancel) {
    QPointer<ResultPreview> self(this);
    QFuture<PreviewResult<PreviewImageCopy>> copying =
        QtConcurrent::run(previewPool(), [url, preview] { return PreviewImageCopy::make(url, preview); });
    const PreviewResult<PreviewImageCopy> data = co_await copying;
    if (!self)
        co_return;
    if (!current(generation, cancel)) {
        setCopying(false);
        co_return;
    }
    if (!data) {
        setCopyStatusText(LocalizedText::fromRaw(data.error().message));
    } else if (!pasteBoard || pasteBoard->changeCount() != changeCount) {
        setCopyStatusText(tx("剪贴板已变化，请重试"));
    } else {
        setCopyStatusText(pasteBoard->setImage(data->tiff, data->png) ? tx("已复制") : tx("复制失败"));
    }
    setCopying(false);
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

void ResultPreview::setFile(const std::optional<QUrl>& file, bool playerMissing) {
    if (m_file == file && m_playerMissing == playerMissing)
        return;
    m_file = file;
    m_playerMissing = playerMissing;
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
