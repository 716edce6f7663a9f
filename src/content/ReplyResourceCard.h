#pragma once

#include "content/ReplyFileFacts.h"
#include "content/ReplyResource.h"
#include "ui/TintedButton.h"

#include <functional>
#include <optional>

class Defaults;

// A one-line card for a file, folder, image or web page an answer names: a thumbnail or the kind's symbol,
// the title, the kind, name and size. Its thumbnail and size load off the main thread each time it is shown;
// the thumbnail is released when it is hidden.
class ReplyResourceCard : public TintedButton {
    Q_OBJECT
public:
    // open runs on a click; defaults null: Defaults::standard() (for the larger text setting).
    ReplyResourceCard(ReplyResource resource, std::function<void()> open, Defaults* defaults = nullptr,
                      QWidget* parent = nullptr);
    ~ReplyResourceCard() override;

    static constexpr qint64 kSizeLimit = 268'435'456;
    static constexpr int kThumbnailPixels = 120;
    static constexpr int kHeight = 60;

    const ReplyResource& resource() const { return m_resource; }
    const std::optional<QImage>& thumbnail() const { return m_facts.thumbnail(); }
    // Empty, or " · " and the byte count.
    QString sizeText() const;
    // The second line: the kind, " · ", the name, then the size.
    QString subtitle() const;
    bool largeFont() const { return m_large; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A load wrote its result (a superseded one writes nothing and says nothing).
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void startLoad();

    ReplyResource m_resource;
    Defaults& m_defaults;
    bool m_large = true;
    ReplyFileFacts m_facts;
};
