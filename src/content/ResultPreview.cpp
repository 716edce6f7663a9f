#include "content/ResultPreview.h"

#include "content/ReplyThumbnail.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewPlacement.h"
#include "platform/PasteBoard.h"
#include "platform/WindowTraits.h"
#include "ui/IslandDrag.h"
#include "ui/Surfaces.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMediaPlayer>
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

// One block showing text as it stands (a file's text, a diff), never read as markdown.
ReplyMarkdown verbatim(const QString& text, bool code) {
    ReplyMarkdown model;
    ReplyMarkdown::Block block;
    block.text = {ReplyRun::plain(text)};
    block.code = code;
    model.blocks = {block};
    return model;
}

// Image copies hold at most this many pixels.
constexpr qint64 kCopyPixelLimit = 16'000'000;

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

QString generalFailureText() {
    return tx("预览读取失败、超时或超过大小限制，请回原会话查看。").displayString();
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return {};
    return bytes;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless: a sequence cut off at the end is an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// What the blocking part of a local load found: one kind of content, or a failure.
struct LocalRead {
    enum class What { File, Image, Player, Html, Markdown };
    What what = What::File;
    std::optional<QString> error;
    QString info; // as far as it was set
    QImage image;
    QString text; // the web page
    std::optional<ReplyMarkdown> markdown;
    QString cwd;
};

// "W × H" from the image's header ("?" for what it lacks), or the SVG note.
QString pixelSize(const QUrl& url) {
    if (QFileInfo(url.path()).suffix().toLower() == QLatin1String("svg"))
        return tx("SVG 矢量图").displayString();
    QImageReader reader(url.toLocalFile());
    const QSize size = reader.size();
    const auto value = [](int n) { return n >= 0 ? QString::number(n) : QStringLiteral("?"); };
    return value(size.width()) + QStringLiteral(" × ") + value(size.height());
}

LocalRead readFolder(const QUrl& url) {
    LocalRead read;
    struct stat info {};
    if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &info) != 0)
        read.error = generalFailureText();
    else if (!S_ISDIR(info.st_mode))
        read.error = tx("文件夹已移动或不存在，请回原会话确认路径。").displayString();
    else
        read.info = tx("文件夹").displayString();
    return read;
}

// Reads and decodes what a local item shows. Blocking: off the main thread.
LocalRead readLocal(const QUrl& url, ReplyResource::Kind kind,
                    const std::shared_ptr<std::atomic<bool>>& cancel) {
    using Kind = ReplyResource::Kind;
    if (kind == Kind::Folder)
        return readFolder(url);
    LocalRead read;
    const PreviewResult<qint64> size = ReplyResource::localSize(url, ResultPreview::kItemLimit);
    if (!size) {
        read.error = size.error().message;
        return read;
    }
    read.info = L10n::bytes(*size);
    switch (kind) {
    case Kind::Image: {
        const PreviewResult<qint64> checked = ReplyResource::localSize(url, ResultPreview::kImageLimit);
        if (!checked) {
            read.error = checked.error().message;
            return read;
        }
        const std::optional<QImage> thumbnail =
            ReplyThumbnail::make(url, ResultPreview::kImagePixels, ReplyThumbnail::Demand::Asked);
        if (!thumbnail) {
            read.error = tx("此图片格式暂不支持或文件已损坏，请用默认应用打开。").displayString();
            return read;
        }
        read.what = LocalRead::What::Image;
        read.image = *thumbnail;
        read.info = pixelSize(url) + QStringLiteral(" · ") + read.info;
        return read;
    }
    case Kind::Video:
    case Kind::Audio:
        read.what = LocalRead::What::Player;
        return read;
    case Kind::Web:
    case Kind::Text:
    case Kind::Code: {
        const bool web = kind == Kind::Web;
        const PreviewResult<QByteArray> bytes =
            ReplyResource::localBytes(url, web ? ResultPreview::kWebLimit : ResultPreview::kTextLimit);
        if (!bytes) {
            read.error = bytes.error().message;
            return read;
        }
        const std::optional<QString> text = strictUtf8(*bytes);
        if (!text) {
            read.error = web ? tx("此网页无法生成预览，请在浏览器中打开。").displayString()
                             : tx("此文件不是 UTF-8 文本，请回原会话查看。").displayString();
            return read;
        }
        if (web) {
            read.what = LocalRead::What::Html;
            read.text = *text;
            read.info = tx("静态网页预览 · 完整交互请在浏览器打开").displayString();
            return read;
        }
        read.what = LocalRead::What::Markdown;
        const QString suffix = QFileInfo(url.path()).suffix().toLower();
        if (suffix == QLatin1String("md") || suffix == QLatin1String("markdown")) {
            read.cwd = QFileInfo(url.toLocalFile()).absolutePath();
            read.markdown =
                ReplyMarkdown(*text, read.cwd, QStringList(), [cancel] { return cancel->load(); });
        } else {
            read.markdown = verbatim(*text, false);
        }
        return read;
    }
    default:
        read.what = LocalRead::What::File;
        return read;
    }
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
    waitForRemovals();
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
    removeTemporaryDirectory();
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
    m_download.reset();
    if (m_temporaryDirectory)
        PreviewDownload::removeFolder(*std::exchange(m_temporaryDirectory, std::nullopt));
    for (QFuture<void>& removal : m_removals)
        removal.waitForFinished();
    m_removals.clear();
}

bool ResultPreview::current(const QUuid& generation, const Cancel& cancel) const {
    return !cancel->load() && m_generation == generation;
}

void ResultPreview::fail(const QString& message) {
    setError(message);
    setLoading(false);
}

void ResultPreview::removeTemporaryDirectory() {
    if (!m_temporaryDirectory)
        return;
    const QString folder = *std::exchange(m_temporaryDirectory, std::nullopt);
    m_removals.removeIf([](const QFuture<void>& removal) { return removal.isFinished(); });
    m_removals.append(QtConcurrent::run(previewPool(), [folder] { PreviewDownload::removeFolder(folder); }));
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
    QFuture<QString> made = QtConcurrent::run(previewPool(), [] { return PreviewDownload::makeFolder(); });
    const QString folder = co_await made;
    if (!self || !current(generation, cancel)) {
        // Made for a load that no longer counts: nobody else knows of it.
        if (!folder.isEmpty()) {
            QFuture<void> removal =
                QtConcurrent::run(previewPool(), [folder] { PreviewDownload::removeFolder(folder); });
            if (self)
                m_removals.append(removal);
        }
        co_return;
    }
    if (folder.isEmpty()) {
        fail(generalFailureText());
        co_return;
    }
    m_temporaryDirectory = folder;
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
    QCoro::Task<void> local =
        loadLocal(QUrl::fromLocalFile(downloaded->path), downloaded->kind, generation, cancel);
    co_await std::move(local);
}

QCoro::Task<void> ResultPreview::loadLocal(QUrl url, ReplyResource::Kind kind, QUuid generation,
                                           Cancel cancel) {
    QPointer<ResultPreview> self(this);
    QFuture<LocalRead> reading =
        QtConcurrent::run(previewPool(), [url, kind, cancel] { return readLocal(url, kind, cancel); });
    const LocalRead read = co_await reading;
    if (!self || !current(generation, cancel))
        co_return;
    setInfo(read.info);
    if (read.error) {
        fail(*read.error);
        co_return;
    }
    switch (read.what) {
    case LocalRead::What::File:
        setFile(url);
        break;
    case LocalRead::What::Image:
        m_imageURL = url;
        setImage(read.image);
        break;
    case LocalRead::What::Player: {
        m_player = new QMediaPlayer(this);
        m_player->setAudioOutput(new QAudioOutput(m_player));
        m_player->setSource(url);
        emit playerChanged();
        break;
    }
    case LocalRead::What::Html:
        setHtml(read.text);
        break;
    case LocalRead::What::Markdown:
        setMarkdown(read.markdown, read.cwd);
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
    QFuture<PreviewResult<ImageCopy>> copying =
        QtConcurrent::run(previewPool(), [url, preview] { return imageCopyData(url, preview); });
    const PreviewResult<ImageCopy> data = co_await copying;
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

PreviewResult<ResultPreview::ImageCopy> ResultPreview::imageCopyData(const QUrl& url, const QImage& preview) {
    const PreviewFailure failed = PreviewFailure::unavailable(tx("复制失败").displayString());
    const PreviewFailure tooLarge = PreviewFailure::unavailable(tx("图片过大，请打开原文件").displayString());
    const PreviewResult<qint64> size = ReplyResource::localSize(url, kImageLimit);
    if (!size)
        return size.error();
    const auto tooManyPixels = [](qint64 width, qint64 height) {
        return height > kCopyPixelLimit || width > kCopyPixelLimit / height;
    };
    QImage source;
    QByteArray png;
    if (QFileInfo(url.path()).suffix().toLower() == QLatin1String("svg")) {
        source = preview;
    } else {
        const PreviewResult<QByteArray> bytes = ReplyResource::localBytes(url, kImageLimit);
        if (!bytes || bytes->isEmpty())
            return failed;
        QBuffer buffer;
        buffer.setData(*bytes);
        QImageReader reader(&buffer);
        const QSize pixels = reader.size();
        if (!pixels.isValid() || pixels.width() < 1 || pixels.height() < 1)
            return failed;
        if (tooManyPixels(pixels.width(), pixels.height()))
            return tooLarge;
        const bool isPng = reader.format() == "png";
        reader.setAutoTransform(true);
        reader.setAllocationLimit(int(kImageLimit / (1024 * 1024)) * 4);
        source = reader.read();
        if (source.isNull())
            return failed;
        if (isPng)
            png = *bytes;
    }
    if (source.height() == 0 || tooManyPixels(source.width(), source.height()))
        return tooLarge;
    if (png.isEmpty()) {
        // Linux applications paste PNG far more often than TIFF.
        png = encoded(source, "png");
        if (png.isEmpty())
            return failed;
        if (png.size() > kImageLimit)
            return tooLarge;
    }
    const QByteArray tiff = encoded(source, "tiff");
    if (tiff.isEmpty())
        return failed;
    if (tiff.size() > kImageLimit)
        return tooLarge;
    return ImageCopy{tiff, png};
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
