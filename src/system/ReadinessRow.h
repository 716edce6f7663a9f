#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class SymbolView;

// One item of the readiness page: a state symbol (ready, needs attention, not known), the item's title with a
// detail under it that wraps as far as it needs, and the item's button at the end.
class ReadinessRow : public QWidget {
    Q_OBJECT
public:
    ReadinessRow(const QString& title, const QString& action, QWidget* parent = nullptr);

    void setDetail(const QString& detail);
    void setReady(std::optional<bool> ready);
    std::optional<bool> ready() const { return m_ready; }

    SymbolView* symbol() const { return m_symbol; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    QPushButton* button() const { return m_button; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintSymbol();

    std::optional<bool> m_ready;
    SymbolView* m_symbol;
    QLabel* m_title;
    QLabel* m_detail;
    QPushButton* m_button;
};
