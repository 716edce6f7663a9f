#pragma once

#include <QWidget>

#include <functional>

class CodexObserver;
class QLabel;
class TintedButton;

// The completion notice: how many finished tasks wait, the first one's name, a button that opens it and one
// that only hides the notice. It follows the observer's changes and the interface language.
class CompletionNoticeView : public QWidget {
    Q_OBJECT
public:
    CompletionNoticeView(CodexObserver& codex, std::function<void()> open, std::function<void()> dismiss,
                         QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    TintedButton* openButton() const { return m_open; }
    TintedButton* dismissButton() const { return m_dismiss; }
    // Whether the open button acts (it is disabled while a dictation runs).
    void setOpenable(bool openable);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void renderIcons();

    CodexObserver& m_codex;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_cross;
    TintedButton* m_open;
    TintedButton* m_dismiss;
};
