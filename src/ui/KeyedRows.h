#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

// The rows of a box layout, one per key, kept across renders: a row whose key stays keeps its widget (and
// with it focus, hover and a running animation) and is updated in place, a new key gets a new row, and the
// row of a key that went is taken out and deleted later (it may be handling the click that changed the
// list). The rows stand first in the layout, in the order given; what the layout holds after them (a
// stretch) stays after them. A key given twice has one row, at its first place.
template <typename Row> class KeyedRows {
public:
    explicit KeyedRows(QBoxLayout* layout) : m_layout(layout) {}

    // keyOf(item) answers an item's key; fill(item, row) answers its row: row updated, or a new one when
    // row is null.
    template <typename Item, typename KeyOf, typename Fill>
    void render(const QList<Item>& items, KeyOf keyOf, Fill fill) {
        QHash<QString, Row*> kept;
        QList<Row*> order;
        for (const Item& item : items) {
            const QString key = keyOf(item);
            if (kept.contains(key))
                continue;
            Row* row = fill(item, m_rows.take(key));
            m_layout->insertWidget(int(order.size()), row);
            kept.insert(key, row);
            order.append(row);
        }
        for (Row* gone : std::as_const(m_rows)) {
            m_layout->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
        m_rows = kept;
        m_order = order;
    }

    Row* row(const QString& key) const { return m_rows.value(key); }
    // In the layout's order.
    const QList<Row*>& rows() const { return m_order; }

private:
    QBoxLayout* m_layout;
    QHash<QString, Row*> m_rows;
    QList<Row*> m_order;
};
