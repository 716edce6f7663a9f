#pragma once

#include "content/ReplyResource.h"
#include "platform/QueuedOnce.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class Defaults;
class ReplyResourceCard;

// The resource cards under an answer, one per row: a card is made only when its row is first exposed.
class ReplyResourceList : public QWidget {
    Q_OBJECT
public:
    ReplyResourceList(QList<ReplyResource> resources, std::function<void(const ReplyResource&)> open,
                      Defaults* defaults = nullptr, QWidget* parent = nullptr);

    static constexpr int kSpacing = 9;
    qsizetype count() const { return m_resources.size(); }
    // The card of row index once made, else null.
    ReplyResourceCard* card(qsizetype index) const;
    // Makes the cards whose rows lie in area.
    void realize(const QRect& area);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect rowRect(qsizetype index) const;

    QList<ReplyResource> m_resources;
    std::function<void(const ReplyResource&)> m_open;
    Defaults* m_defaults;
    QList<QPointer<ReplyResourceCard>> m_cards;
    // Widgets are not made while painting: the next turn of the event loop makes them, for the area exposed
    // when it was asked for.
    QRect m_exposed;
    QueuedOnce m_realize{this, [this] { realize(m_exposed); }};
};
