#pragma once

#include "content/PreviewClipboardCopy.h"
#include "content/PreviewDownload.h"
#include "content/PreviewLoading.h"
#include "content/PreviewPanelPlacement.h"
#include "content/PreviewPlayer.h"
#include "content/ReplyArtifacts.h"
#include "content/ReplyMarkdown.h"
#include "content/ReplyResource.h"
#include "l10n/Localization.h"
#include "platform/ScreenModel.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class PasteBoard;
class ResultPreviewPanel;
class WindowFocus;
class WindowShape;
class WindowTraits;

// The state behind the floating preview panel beside the island. It shows one thing at a time (a file or
// folder, a web link downloaded to a folder of its own, a whole answer, or one artifact of the current turn:
// a change's diff, a code block or a table), publishes it for the preview views, keeps the task page's artifact
// list and decides when the panel is made, shown, placed and closed. The island gives its anchoring and
// hides the preview or brings the list back; the task page supplies the list; the answer and preview views ask
// for things to be shown.
//
// Main thread only. Its parts work for it: PreviewLoading reads files, downloads links and parses markdown off
// the main thread, PreviewPanelPlacement keeps the panel and says where it stands, PreviewClipboardCopy copies
// an image. Every load and copy carries generation() and its result is written only while that is still
// current (every clearContent() renews it), so a superseded load writes nothing, not even loading().
class ResultPreview : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ReplyArtifact> artifacts READ artifacts NOTIFY artifactsChanged)
    Q_PROPERTY(std::optional<ReplyResource> resource READ resource NOTIFY resourceChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(std::shared_ptr<PreviewPlayer> player READ player NOTIFY playerChanged)
    Q_PROPERTY(std::optional<QUrl> file READ file NOTIFY fileChanged)
    Q_PROPERTY(std::optional<ReplyMarkdown> markdown READ markdown NOTIFY markdownChanged)
    Q_PROPERTY(std::optional<QString> html READ html NOTIFY htmlChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool stacked READ stacked NOTIFY stackedChanged)
    Q_PROPERTY(LocalizedText copyStatusText READ copyStatusText NOTIFY copyStatusTextChanged)
    Q_PROPERTY(bool copying READ copying NOTIFY copyingChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool expandable READ expandable NOTIFY expandableChanged)
public:
    using Timeouts = PreviewDownload::Timeouts;
    using Anchoring = PreviewAnchoring;

    // traits, shape and focus make the panel a floating window that takes the keyboard when asked; screens
    // place it.
    ResultPreview(WindowTraits& traits, WindowShape& shape, WindowFocus& focus, ScreenModel& screens,
                  QObject* parent = nullptr);
    // timeouts: a download's (tests shorten them).
    ResultPreview(WindowTraits& traits, WindowShape& shape, WindowFocus& focus, ScreenModel& screens,
                  Timeouts timeouts, QObject* parent = nullptr);
    ~ResultPreview() override;

    // The app's one instance, over the desktop's window services and screens; made on first use.
    static ResultPreview& shared();

    // Shows a resource: nothing when it is the one shown, no artifact is selected and no error shows;
    // otherwise the panel is presented with focus and the resource loads.
    void show(const ReplyResource& resource);
    // Orders the panel out and drops it, clears what is shown; with clearArtifacts also the list and its owner.
    void close(bool clearArtifacts);
    // Clears what is shown (the panel stays): a new generation, the running load and copy cancelled, the
    // player stopped, the download folder removed.
    void clearContent();
    // A whole answer as a document; cwd resolves its relative links. Parsed off the main thread: markdown()
    // follows shortly (loading() stays false).
    void showMarkdown(const QString& text, const QString& cwd);
    // An artifact of the list: a change's diff or a block at once, a resource through show().
    void showArtifact(const ReplyArtifact& artifact);
    // The task page's list for its turn; owner is its key ("<preview UUID>:<thread id>:<turn id>").
    void updateArtifacts(const QList<ReplyArtifact>& artifacts, const QString& owner);
    // Brings the kept list (or the shown item) back when the panel is not visible.
    void restoreArtifacts();
    // Copies the shown image to the clipboard (PNG and TIFF, PreviewImageCopy), off the main thread; the
    // outcome goes to copyStatusText().
    void copyImage(PasteBoard& pasteBoard);

    // The panel: the list alone while nothing is shown and the list is not empty.
    bool showsArtifactList() const;
    // The size the panel wants for what it shows (the floating placement and the island read it).
    QSizeF preferredSize() const;
    // Makes the panel when there is none (with focus when activate) or brings it back; places it.
    void present(bool activate);
    // Places the panel from the anchoring; cheap and idempotent: the frame is set only when it differs.
    void position();
    // Ends what runs at the app's exit: the download folder is removed before this returns.
    void waitForRemovals();

    // The island's window: the panel's drag target; without an anchoring screen, the one it stands on; in
    // island mode, the rectangle the body is centred in.
    QWidget* anchor() const { return m_placement.anchor(); }
    void setAnchor(QWidget* anchor) { m_placement.setAnchor(anchor); }
    const Anchoring& anchoring() const { return m_placement.anchoring(); }
    void setAnchoring(const Anchoring& anchoring) { m_placement.setAnchoring(anchoring); }

    // Published state.
    const QList<ReplyArtifact>& artifacts() const { return m_artifacts; }
    const QString& artifactOwner() const { return m_artifactOwner; }
    ResultPreviewPanel* panel() const;
    const std::optional<ReplyResource>& resource() const { return m_resource; }
    const QImage& image() const { return m_image; } // null when none
    // The video or audio file playing; null when none.
    const std::shared_ptr<PreviewPlayer>& player() const { return m_player; }
    const std::optional<QUrl>& file() const { return m_file; }
    // When the shown file was asked for: show() was called, or a link's download ended (its own time is
    // bounded apart). An archive's listing in the view counts its time from here.
    std::chrono::steady_clock::time_point fileAskedAt() const { return m_fileAskedAt; }
    // The file is a video or audio file shown as a card: the media module did not load.
    bool playerMissing() const { return m_playerMissing; }
    const std::optional<ReplyMarkdown>& markdown() const { return m_markdown; }
    // The working folder the shown markdown was built with (its relative links resolve against it); empty for
    // a diff, a block and a verbatim text.
    const QString& markdownCwd() const { return m_markdownCwd; }
    const std::optional<QString>& html() const { return m_html; }
    const std::optional<QString>& error() const { return m_error; }
    const QString& info() const { return m_info; }
    bool loading() const { return m_loading; }
    bool stacked() const { return m_stacked; }
    const LocalizedText& copyStatusText() const { return m_copyStatusText; }
    bool copying() const { return m_copying; }
    const std::optional<QUrl>& imageURL() const { return m_imageURL; }
    // The shown web preview's download folder.
    const std::optional<QString>& temporaryDirectory() const { return m_loads.folder(); }
    QUuid generation() const { return m_generation; }
    const std::optional<ReplyArtifact>& selectedArtifact() const { return m_selectedArtifact; }
    // The enlarged panel, toggled by the preview views (who call position() afterwards).
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Enlarging changes the panel's size where it stands: false when its place leaves no room to grow (the
    // views then offer no enlarging). Follows each position().
    bool expandable() const { return m_expandable; }
    // The list column's height, written by the preview views.
    double artifactHeight() const { return m_artifactHeight; }
    void setArtifactHeight(double height) {
        if (height == m_artifactHeight)
            return;
        m_artifactHeight = height;
        emit artifactHeightChanged();
    }

signals:
    void artifactsChanged();
    void resourceChanged();
    void imageChanged();
    void playerChanged();
    void fileChanged();
    void markdownChanged(); // markdownCwd() changes with it
    void htmlChanged();
    void errorChanged();
    void infoChanged();
    void loadingChanged();
    void stackedChanged();
    void copyStatusTextChanged();
    void copyingChanged();
    void expandedChanged();
    void expandableChanged();
    void panelChanged();
    // The list's measured height, and with it preferredSize(), changed.
    void artifactHeightChanged();

private:
    void setResource(const std::optional<ReplyResource>& resource);
    void setImage(const QImage& image);
    void setFile(const std::optional<QUrl>& file, bool playerMissing = false);
    void setMarkdown(const std::optional<ReplyMarkdown>& markdown, const QString& cwd);
    void setHtml(const std::optional<QString>& html);
    void setError(const std::optional<QString>& error);
    void setInfo(const QString& info);
    void setLoading(bool loading);
    void setStacked(bool stacked);
    void setCopyStatusText(const LocalizedText& text);
    void setCopying(bool copying);
    void setArtifacts(const QList<ReplyArtifact>& artifacts);
    // Shows what a load of the current generation read of the file at url.
    void showRead(const QUrl& url, ReplyResource::Kind kind, const PreviewLocalRead& read);
    void fail(const QString& message);

    QList<ReplyArtifact> m_artifacts;
    QString m_artifactOwner;
    std::optional<ReplyResource> m_resource;
    QImage m_image;
    std::shared_ptr<PreviewPlayer> m_player;
    std::optional<QUrl> m_file;
    std::chrono::steady_clock::time_point m_fileAskedAt;
    bool m_playerMissing = false;
    std::optional<ReplyMarkdown> m_markdown;
    QString m_markdownCwd;
    std::optional<QString> m_html;
    std::optional<QString> m_error;
    QString m_info;
    bool m_loading = false;
    bool m_stacked = false;
    LocalizedText m_copyStatusText;
    bool m_copying = false;
    std::optional<QUrl> m_imageURL;
    QUuid m_generation = QUuid::createUuid();
    std::optional<ReplyArtifact> m_selectedArtifact;
    bool m_expanded = false;
    bool m_expandable = true;
    double m_artifactHeight = 440;

    PreviewLoading m_loads;
    PreviewClipboardCopy m_copy;
    // Last, so that it goes first: the panel's views are deleted while everything they read is still there.
    PreviewPanelPlacement m_placement;
};
