#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class FileReveal;
class PasteBoard;
class PreviewArtifactColumn;
class QBoxLayout;
class ResultPreview;
class ResultPreviewPane;
class UrlOpener;

// The whole content of the preview panel: the turn's artifact list and, beside it or under it (stacked), the
// pane of the item being previewed. It renders the preview's published state and calls its operations; a new
// item (a new generation of the preview) gets a new pane, the old one deleted with whatever host it held.
// The list keeps its cards and scroll position while items come and go and while the arrangement flips.
class ResultPreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 12;
    static constexpr int kColumnWidth = 220;   // the list beside a pane
    static constexpr int kStackedHeight = 160; // the least height of the list above a pane

    // opener, reveal and pasteBoard outlive the view.
    ResultPreviewView(ResultPreview& preview, UrlOpener& opener, FileReveal& reveal, PasteBoard& pasteBoard,
                      QWidget* parent = nullptr);
    ~ResultPreviewView() override;

    // The list's height for a card stack of height (the stack and the header, within bounds).
    static double listHeight(double stackHeight);
    // Takes a new height of the card stack: the preview's list height and placement follow when the list's
    // height changes by more than a point.
    void setStackHeight(double height);
    // The height of the list above a pane in a view of viewHeight: what its cards need (listHeight) up to three
    // fifths of the view, so that several whole cards show beside the item; never under kStackedHeight.
    static int stackedHeight(double listHeight, int viewHeight);

    QBoxLayout* rootLayout() const { return m_root; }
    PreviewArtifactColumn* column() const;
    ResultPreviewPane* pane() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render(bool makesPane);
    void renderColumnSize();

    ResultPreview& m_preview;
    UrlOpener& m_opener;
    FileReveal& m_reveal;
    PasteBoard& m_pasteBoard;
    QBoxLayout* m_root;
    QPointer<PreviewArtifactColumn> m_column;
    QPointer<ResultPreviewPane> m_pane;
    QUuid m_generation;
};
