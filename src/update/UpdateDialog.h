#pragma once

#include "update/UpdateUserDriver.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The signed-archive updater's window: a small dialog with the update's version, its notes, the download's
// progress and the three choices, or the check's outcome. Made when first shown, kept while the application
// runs.
class UpdateDialog final : public UpdateUserDriver {
    Q_OBJECT
public:
    explicit UpdateDialog(QObject* parent = nullptr);
    ~UpdateDialog() override;

    void showChecking() override;
    void showUpdate(const FoundUpdate& update, bool downloaded) override;
    void showProgress(qint64 received, qint64 total) override;
    void showStatus(const LocalizedText& text) override;
    void showMessage(const LocalizedText& text) override;
    void activate() override;
    void close() override;

    // The window, once made (tests look at it).
    QDialog* window() const { return m_window; }
    QPushButton* installNowButton() const { return m_installNow; }
    QPushButton* installOnQuitButton() const { return m_installOnQuit; }
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* closeButton() const { return m_close; }
    QLabel* headingLabel() const { return m_heading; }
    QLabel* statusLabel() const { return m_status; }

private:
    enum class Showing { Nothing, Checking, Update, Status, Message };

    void ensureWindow();
    void present(Showing showing);
    void choose(UpdateChoice choice);

    QPointer<QDialog> m_window;
    QLabel* m_heading = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_installNow = nullptr;
    QPushButton* m_installOnQuit = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_close = nullptr;
    Showing m_showing = Showing::Nothing;
    bool m_closing = false;
};
