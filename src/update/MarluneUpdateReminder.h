#pragma once

#include <QWidget>

class MarluneUpdater;
class QLabel;
class TintedButton;

// The island's small new-version banner, shown only while the updater's reminder is set: "view" runs the
// update check, the cross hides the banner (the build stays noted, so it does not come back for it).
class MarluneUpdateReminder : public QWidget {
    Q_OBJECT
public:
    explicit MarluneUpdateReminder(MarluneUpdater& updates, QWidget* parent = nullptr);

    // Hidden while suppressed, whatever the reminder (the host's page shows no notices).
    void setSuppressed(bool suppressed);

    TintedButton* viewButton() const { return m_view; }
    TintedButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();

    MarluneUpdater& m_updates;
    TintedButton* m_view;
    QLabel* m_title;
    TintedButton* m_close;
    bool m_suppressed = false;
};
