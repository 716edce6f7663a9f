#pragma once

#include "content/ReplyArtifacts.h"
#include "content/ReplyFileFacts.h"
#include "ui/Symbols.h"
#include "ui/TintedButton.h"

#include <functional>
#include <optional>

// A tile of a turn's artifact list: a thumbnail for images, a coloured symbol otherwise, the title, and a
// last line with a changed file's line counts, a file's kind and size, or a block's detail. The tile being
// previewed is highlighted. Its thumbnail and size load off the main thread each time it is shown.
class ReplyArtifactCard : public TintedButton {
    Q_OBJECT
public:
    ReplyArtifactCard(ReplyArtifact artifact, bool selected, std::function<void()> open,
                      QWidget* parent = nullptr);
    ~ReplyArtifactCard() override;

    static constexpr qint64 kSizeLimit = 268'435'456;
    static constexpr int kThumbnailPixels = 480;

    const ReplyArtifact& artifact() const { return m_artifact; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    // The highlight's opacity over the tile: 0.09 when selected, else 0.
    qreal highlightOpacity() const { return m_selected ? 0.09 : 0; }
    const std::optional<QImage>& thumbnail() const { return m_facts.thumbnail(); }
    QString sizeText() const;
    QString titleText() const;
    // The texts of the last line, left to right.
    QStringList lastLine() const;
    // The symbol's colour for the artifact's kind.
    static SystemColor kindColor(ReplyResource::Kind kind);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool showsCounts() const;
    void startLoad();
    qreal titleHeight(qreal width) const;

    ReplyArtifact m_artifact;
    bool m_selected;
    ReplyFileFacts m_facts;
};
