/*
 * Stacks rows of one fixed height and fills them with cards on demand. A paint that finds an
 * exposed row without a card stores the exposed area and queues m_realize, which then runs
 * realize() to make the cards as children. m_cards runs parallel to m_resources, null where no
 * card exists, and rowRect() serves the exposure test, placement and resizing alike.
 */
#include "content/ReplyResourceList.h"

#include "content/ReplyResourceCard.h"

#include <QPaintEvent>

ReplyResourceList::ReplyResourceList(QList<ReplyResource> resources,
                                     std::function<void(const ReplyResource&)> open, Defaults* defaults,
                                     QWidget* parent)
    : QWidget(parent), m_resources(std::move(resources)), m_open(std::move(open)), m_defaults(defaults) {
    m_cards.resize(m_resources.size());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

// value() gives null for an index out of range as well.
ReplyResourceCard* ReplyResourceList::card(qsizetype index) const {
    return m_cards.value(index);
}

QRect ReplyResourceList::rowRect(qsizetype index) const {
    const int step = ReplyResourceCard::kHeight + kSpacing;
    return QRect(0, int(index) * step, width(), ReplyResourceCard::kHeight);
}

QSize ReplyResourceList::sizeHint() const {
    const int n = int(m_resources.size());
    // Spacing lies only between rows: three take 3 * 60 + 2 * 9 = 198. The empty list is a case of
    // its own, as the formula would give -9.
    return QSize(320, n == 0 ? 0 : n * ReplyResourceCard::kHeight + (n - 1) * kSpacing);
}

QSize ReplyResourceList::minimumSizeHint() const {
    return QSize(0, sizeHint().height());
}

void ReplyResourceList::realize(const QRect& area) {
    for (qsizetype i = 0; i < m_resources.size(); ++i) {
        const QRect row = rowRect(i);
        if (m_cards.at(i) || !row.intersects(area))
            continue;
        const ReplyResource resource = m_resources.at(i);
        auto* made = new ReplyResourceCard(
            resource,
            [this, resource] {
                if (m_open)
                    m_open(resource);
            },
            m_defaults, this);
        made->setGeometry(row);
        // A child added to a visible parent stays hidden until shown, and the card's show event is
        // what starts its load.
        made->show();
        m_cards[i] = made;
    }
}

void ReplyResourceList::paintEvent(QPaintEvent* event) {
    if (m_realize.pending())
        return;
    const QRect exposed = event->rect();
    bool missing = false;
    for (qsizetype i = 0; i < m_resources.size() && !missing; ++i)
        missing = !m_cards.at(i) && rowRect(i).intersects(exposed);
    if (!missing)
        return;
    m_exposed = exposed;
    m_realize.request();
}

void ReplyResourceList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        if (m_cards.at(i))
            m_cards.at(i)->setGeometry(rowRect(i));
    }
}
