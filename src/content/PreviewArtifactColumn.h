#pragma once

#include "ui/Surfaces.h"

#include "content/ReplyArtifacts.h"
#include "platform/QueuedOnce.h"

#include <QList>

#include <optional>

class QLabel;
class QScrollArea;
class ReplyArtifactCard;
class ResultPreview;

// The preview panel's "本轮产物" column: a header that drags the island and a scrolled stack of the turn's
// artifact cards, the one being previewed highlighted. It reports the height its cards need.
class PreviewArtifactColumn : public PassiveGlassSurface {
    Q_OBJECT
public:
    explicit PreviewArtifactColumn(ResultPreview& preview, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return m_scroll; }
    QList<ReplyArtifactCard*> cards() const { return m_cards; }
    // The height of the padded card stack at the column's width.
    int stackHeight() const;

signals:
    void stackHeightChanged(int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderCards();
    void renderTexts();
    void scheduleSelection();
    void renderSelection();
    // Scrolls the card of the artifact last selected into view, once it is placed.
    void revealSelected();
    void reportHeight();

    ResultPreview& m_preview;
    QLabel* m_title;
    QLabel* m_count;
    QScrollArea* m_scroll;
    QWidget* m_stack;
    QList<ReplyArtifactCard*> m_cards;
    int m_reportedHeight = -1;
    QueuedOnce m_selection{this, [this] { renderSelection(); }};
    std::optional<ReplyArtifact> m_revealed;
    bool m_revealPending = false;
    bool m_revealing = false;
};
