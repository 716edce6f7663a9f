#pragma once

#include "content/PreviewOpener.h"
#include "ui/Surfaces.h"

#include <QPointer>
#include <QUuid>

#include <functional>
#include <vector>

class FileReveal;
class PasteBoard;
class PreviewActionRow;
class QAbstractButton;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;
class ResultPreview;
class UrlOpener;

// The pane of the one item the preview shows, made for one generation of the preview and deleted with it (its
// web page, document or player host with it): a header with the item's title and kind, the enlarge toggle and
// the close button; a body for what the preview loaded; a footer with the info line, the file actions and, for
// an image, the zoom controls.
class ResultPreviewPane : public PassiveGlassSurface {
    Q_OBJECT
public:
    // What the body shows: the first that holds, in this order.
    enum class Body { Loading, Error, Image, Player, Html, Markdown, File, Empty };
    static Body bodyFor(bool loading, bool error, bool image, bool player, bool html, bool markdown,
                        bool file);

    static constexpr qreal kZoomStep = 0.5;
    static constexpr qreal kMaxZoom = 4;

    // opener, reveal and pasteBoard outlive the pane.
    ResultPreviewPane(ResultPreview& preview, UrlOpener& opener, FileReveal& reveal, PasteBoard& pasteBoard,
                      QWidget* parent = nullptr);
    ~ResultPreviewPane() override;

    QUuid generation() const { return m_generation; }
    Body body() const { return m_body; }
    QWidget* bodyWidget() const { return m_bodyWidget; }

    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);
    bool openFailed() const { return m_openFailed; }
    // An open of the item is under way: the desktop's handler has not said yet how it went.
    bool opening() const { return m_opening > 0; }
    // The footer's line under the actions (a failed open, a file revealed instead of run); empty when none.
    QString noticeText() const;

    QAbstractButton* closeButton() const { return m_close; }
    // The enlarge toggle: disabled where the panel has no room to grow.
    QAbstractButton* enlargeButton() const { return m_enlarge; }
    QAbstractButton* copyButton() const { return m_copy; }
    // The open menu's button; shown once the item is known to be openable.
    QToolButton* openButton() const { return m_open; }
    // Its entries as they would show now.
    QMenu* openMenu() const { return m_menu; }
    QAbstractButton* zoomOutButton() const { return m_zoomOut; }
    QAbstractButton* zoomInButton() const { return m_zoomIn; }
    QAbstractButton* zoomResetButton() const { return m_zoomReset; }
    QString zoomText() const;
    PreviewActionRow* actionRow() const { return m_actionRow; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildFooter();
    QWidget* buildActions();
    QWidget* buildZoom();
    QWidget* makeBody(Body body);
    QWidget* folderCard(const QUrl& url);
    QWidget* markdownBody();
    void bindText(std::function<void(const QString&)> apply, LocalizedText text);
    void renderTexts();
    void renderEnlarge();
    void renderBody(Body source);
    void renderFooter();
    void renderCopy();
    void renderZoom();
    void renderMenu();
    void renderIcons();
    void checkOpenable();
    void open(const QUrl& url);
    void finishedOpening(PreviewOpener::Outcome outcome);
    void renderOpening();
    void openLink(const QString& target);
    void closePane();
    bool current() const;

    ResultPreview& m_preview;
    FileReveal& m_reveal;
    PasteBoard& m_pasteBoard;
    PreviewOpener m_opener;
    QUuid m_generation;
    std::vector<std::function<void()>> m_texts;

    Body m_body = Body::Empty;
    QVBoxLayout* m_bodyLayout = nullptr;
    QPointer<QWidget> m_bodyWidget;

    QAbstractButton* m_enlarge = nullptr;
    QAbstractButton* m_close = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_notice = nullptr;
    LocalizedText m_noticeText;
    PreviewActionRow* m_actionRow = nullptr;
    QAbstractButton* m_copy = nullptr;
    QLabel* m_copyLabel = nullptr;
    class SymbolView* m_copySymbol = nullptr;
    QToolButton* m_open = nullptr;
    QMenu* m_menu = nullptr;
    QWidget* m_zoomControls = nullptr;
    QAbstractButton* m_zoomOut = nullptr;
    QAbstractButton* m_zoomIn = nullptr;
    QAbstractButton* m_zoomReset = nullptr;
    QLabel* m_zoomLabel = nullptr;

    qreal m_zoom = 1;
    bool m_openFailed = false;
    int m_opening = 0; // opens handed to the desktop that have not answered yet
};
