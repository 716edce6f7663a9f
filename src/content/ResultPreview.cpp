/*
 * Runs one preview slot and the panel around it. Showing something new first clears the slot,
 * which draws a new generation, then either fills it at once or hands that generation to a load or
 * copy whose signals bring it back for comparison. State reaches the views through small setters
 * that signal changes, while placement works out the frame from what is currently set, so the
 * resource and the artifact list must be set before the panel is presented or positioned. The
 * artifact list and its owner live apart from the slot and outlast its clearing.
 */
#include "content/ResultPreview.h"

#include "content/PreviewLocalRead.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewPlacement.h"
#include "platform/PasteBoard.h"
#include "platform/WindowFocus.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"

#include <QThreadPool>

namespace {

// The preview's blocking work, at the priority of work the user waits for.
QThreadPool* previewPool() {
    // Made once on first use and never deleted here, so loads and copies share its two threads and
    // a third job waits in the queue.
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
    : QObject(parent), m_loads(*previewPool(), timeouts), m_copy(*previewPool()),
      m_placement(traits, shape, focus, screens) {
    // Each part answers for the generation it was given; only the current one's answers are shown.
    connect(&m_loads, &PreviewLoading::fetched, this, [this](QUuid generation) {
        if (generation == m_generation)
            m_fileAskedAt = std::chrono::steady_clock::now();
    });
    connect(&m_loads, &PreviewLoading::fileRead, this,
            [this](QUuid generation, QUrl url, ReplyResource::Kind kind, const PreviewLocalRead& read) {
                if (generation == m_generation)
                    showRead(url, kind, read);
            });
    connect(&m_loads, &PreviewLoading::parsed, this,
            [this](QUuid generation, const ReplyMarkdown& markdown, QString cwd) {
                if (generation == m_generation)
                    setMarkdown(markdown, cwd);
            });
    connect(&m_loads, &PreviewLoading::failed, this, [this](QUuid generation, QString message) {
        if (generation == m_generation)
            fail(message);
    });
    // Copying ends whatever the generation. clearContent() cancels a copy but leaves m_copying
    // set, so if this were skipped for a stale generation, copyImage() would refuse from then on.
    // Without an outcome the status text stays as it is.
    connect(&m_copy, &PreviewClipboardCopy::finished, this,
            [this](QUuid generation, std::optional<LocalizedText> outcome) {
                if (outcome && generation == m_generation)
                    setCopyStatusText(*outcome);
                setCopying(false);
            });
}

// Clearing comes first, so that the wait also covers the removal it sets off.
ResultPreview::~ResultPreview() {
    clearContent();
    waitForRemovals();
}

ResultPreview& ResultPreview::shared() {
    // Never deleted here, so its destructor does not run at exit by itself; waitForRemovals() does
    // that part of the work.
    static auto* const preview = new ResultPreview(WindowTraits::shared(), WindowShape::shared(),
                                                   WindowFocus::shared(), ScreenModel::shared());
    return *preview;
}

ResultPreviewPanel* ResultPreview::panel() const {
    return m_placement.panel();
}

void ResultPreview::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    emit expandedChanged();
}

// An artifact's diff sets the same resource as the file it changed, so equal resources alone do
// not mean the file is shown: with an artifact selected the file still has to load. A standing
// error also lets the same resource through, which makes asking again a retry.
void ResultPreview::show(const ReplyResource& resource) {
    if (m_resource == resource && !m_selectedArtifact && !m_error)
        return;
    m_fileAskedAt = std::chrono::steady_clock::now();
    clearContent();
    setResource(resource);
    // Set before the load starts, so that whatever ends the load has the last word on the flag.
    setLoading(true);
    present(true);
    m_loads.load(resource, m_generation);
}

// Without clearArtifacts the list and its owner stay, and restoreArtifacts() can bring the panel
// back with them.
void ResultPreview::close(bool clearArtifacts) {
    if (clearArtifacts) {
        setArtifacts({});
        m_artifactOwner.clear();
    }
    if (m_placement.drop())
        emit panelChanged();
    clearContent();
}

void ResultPreview::clearContent() {
    // Renewed before the cancels, so anything they still send already counts as stale.
    m_generation = QUuid::createUuid();
    m_loads.cancel();
    m_copy.cancel();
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
}

void ResultPreview::showMarkdown(const QString& text, const QString& cwd) {
    clearContent();
    // The path names no file that is read: the text goes straight to the parser. Having a resource
    // is what makes showsArtifactList() false and gives the panel its title.
    setResource(ReplyResource::make(QUrl::fromLocalFile(tx("/回答.md").displayString()),
                                    tx("完整回答").displayString(), QString(), false));
    present(true);
    // An answer of up to a megabyte is parsed off the main thread; the document follows within moments.
    m_loads.parse(text, cwd, m_generation);
}

// A change wins over a block and a block over a resource, so a changed file appears as its diff.
// An artifact with none of the three leaves the preview as it was.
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
        // The block is already parsed, so a document of this single block is published at once,
        // with no load to wait for.
        model.blocks = {*artifact.block};
        setMarkdown(model, QString());
        setInfo(artifact.detail());
        present(true);
    } else if (artifact.resource) {
        show(*artifact.resource);
    } else {
        return;
    }
    // Selected last, because the clearing in the branches above, and in show(), resets the
    // selection.
    m_selectedArtifact = artifact;
}

void ResultPreview::updateArtifacts(const QList<ReplyArtifact>& artifacts, const QString& owner) {
    // The same owner means the same turn: the list is replaced and the shown item stays. A panel
    // that exists but is hidden is only placed here, not brought to the front.
    if (owner == m_artifactOwner) {
        setArtifacts(artifacts);
        if (!artifacts.isEmpty()) {
            if (!panel())
                present(false);
            else
                position();
        } else if (!m_resource) {
            // The last artifact went and nothing is shown, so the panel would be empty.
            close(false);
        } else {
            position();
        }
        return;
    }
    // Another turn drops the panel and the shown item too. The owner is assigned afterwards
    // because close(true) clears it.
    close(true);
    m_artifactOwner = owner;
    setArtifacts(artifacts);
    if (!artifacts.isEmpty())
        present(false);
}

void ResultPreview::restoreArtifacts() {
    if (panel() && panel()->isVisible())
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
    // A panel that already exists never takes focus here, even when activate is true; activate
    // counts only for one just made.
    if (panel()) {
        position();
        if (!panel()->isVisible())
            panel()->orderFront(false);
        return;
    }
    m_placement.make();
    setExpanded(false);
    emit panelChanged();
    // Placed before it is ordered front, so that it does not first appear somewhere else.
    position();
    panel()->orderFront(activate);
}

void ResultPreview::position() {
    const std::optional<PreviewPanelPlacement::Placed> placed =
        m_placement.place({!m_artifacts.isEmpty(), m_resource.has_value(), m_expanded, m_artifactHeight});
    // Without a placement, the stacking, expandable and frame keep their last values.
    if (!placed)
        return;
    setStacked(placed->stacked);
    if (placed->expandable != m_expandable) {
        m_expandable = placed->expandable;
        emit expandableChanged();
    }
    m_placement.moveTo(placed->frame);
}

void ResultPreview::waitForRemovals() {
    m_loads.waitForRemovals();
}

// The error is published before loading ends, so the views never see a moment with neither.
void ResultPreview::fail(const QString& message) {
    setError(message);
    setLoading(false);
}

void ResultPreview::showRead(const QUrl& url, ReplyResource::Kind kind, const PreviewLocalRead& read) {
    // Set before the error check, so a failed read still shows its info.
    setInfo(read.info);
    if (read.error) {
        fail(*read.error);
        return;
    }
    switch (read.what) {
    case PreviewLocalRead::What::File:
        // Audio or video that arrives as a plain file has no player, hence the flag; for example,
        // an archive gives false and a video true.
        setFile(url, kind == ReplyResource::Kind::Video || kind == ReplyResource::Kind::Audio);
        break;
    case PreviewLocalRead::What::Image:
        // The URL has no signal of its own, so it must be in place before imageChanged goes out.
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
        // A document read by its head: the whole follows from the load (parsed).
        setMarkdown(read.markdown, read.cwd);
        break;
    }
    setLoading(false);
}

void ResultPreview::copyImage(PasteBoard& pasteBoard) {
    // One copy at a time: a second request is dropped without touching the status text.
    if (m_copying)
        return;
    if (!m_imageURL || m_image.isNull()) {
        setCopyStatusText(tx("复制失败"));
        return;
    }
    setCopying(true);
    setCopyStatusText(tx("正在复制…"));
    m_copy.start(pasteBoard, *m_imageURL, m_image, m_generation);
}

void ResultPreview::setResource(const std::optional<ReplyResource>& resource) {
    if (m_resource == resource)
        return;
    m_resource = resource;
    emit resourceChanged();
}

void ResultPreview::setImage(const QImage& image) {
    // Only null to null is skipped; two real images are not compared, so setting an equal one
    // signals again.
    if (m_image.isNull() && image.isNull())
        return;
    m_image = image;
    emit imageChanged();
}

// Clearing passes no flag, and the default false resets playerMissing along with the file.
void ResultPreview::setFile(const std::optional<QUrl>& file, bool playerMissing) {
    if (m_file == file && m_playerMissing == playerMissing)
        return;
    m_file = file;
    m_playerMissing = playerMissing;
    emit fileChanged();
}

void ResultPreview::setMarkdown(const std::optional<ReplyMarkdown>& markdown, const QString& cwd) {
    // Any document replaces the one before without a comparison, as when the whole follows the
    // head of a long file.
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
    // The same list again sends no signal, though updateArtifacts() still places the panel.
    if (m_artifacts == artifacts)
        return;
    m_artifacts = artifacts;
    emit artifactsChanged();
}
