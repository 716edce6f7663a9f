#pragma once

// The reply field of the task page: edits one thread's reply draft in the store, every change going straight
// into it and every change of the store (dictated text, a draft cleared after sending, another thread) coming
// back. Return sends, Ctrl+Return breaks the line, pasted files and images become attachments, pressing and
// holding the mouse dictates, and the field grows from one line (28) to 72 and scrolls beyond.
//
// A QTextEdit in plain-text mode (a QPlainTextEdit would not keep the line pitch). The property
// "replyThreadID" names the thread for those that find the field by its widget.

#include "platform/LoopTimer.h"
#include "reply/ReplyDraft.h"

#include <QPlainTextEdit>
#include <QPoint>
#include <QPointer>
#include <QTextEdit>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class ReplyDrafts;
class ReplyEditorVoice;

class ReplyTextView : public QTextEdit {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kHold{450};
    static constexpr int kHoldMovement = 5;
    static constexpr double kMinHeight = 28;
    static constexpr double kMaxHeight = 72;
    static constexpr double kLinePitch = 1.625; // times the point size

    // The height of one line of text in a font; tests hand in a fixed one.
    using LineMetric = std::function<double(const QFont&)>;

    // hold: the press-and-hold wait (none: the system's timer).
    explicit ReplyTextView(ReplyDrafts& drafts, QWidget* parent = nullptr,
                           std::unique_ptr<LoopTimer> hold = {});
    ~ReplyTextView() override;

    const QString& threadID() const { return m_threadID; }
    // Shows another thread's draft: a composition is ended and the undo history cleared.
    void setThreadID(const QString& threadID);
    void setVoice(ReplyEditorVoice* voice) { m_voice = voice; }
    void setPlaceholder(const QString& placeholder);
    void setFontSize(double points);
    void setLineMetric(LineMetric metric);

    // The document's own text, paragraph and line separators as "\n" (toPlainText would turn U+00A0 into a
    // space). What the store holds and what is compared with it.
    QString rawText() const;
    // Carries out a focus request once per value: now when shown, else at the first show.
    void requestFocus(const QUuid& request);
    // Where dictated text goes: the stored draft and the selection, none unless the field has the keyboard in
    // the active window and shows the stored draft unchanged.
    std::optional<ReplyCapture> capture(const ReplyDrafts& drafts) const;
    // The height for value (the field's own text when none) at width, 28 to 72.
    double fittingHeight(double width, const std::optional<QString>& value = std::nullopt) const;
    bool holding() const { return m_holding; }
    bool composing() const { return !m_preedit.isEmpty(); }

    // The accessibility action that starts dictation.
    bool activateVoice();

signals:
    // Return without modifiers (never a key repeat, never during a composition).
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void showStored();
    void stored();
    void holdElapsed();
    void endHold(bool cancelled);
    void takeFocus();
    void applyFormat();
    void fitHeight();
    double lineHeight() const;
    double inset() const;

    QPointer<ReplyDrafts> m_drafts;
    std::unique_ptr<LoopTimer> m_hold;
    ReplyEditorVoice* m_voice = nullptr;
    QString m_threadID;
    LineMetric m_lineMetric;
    double m_fontSize = 15;
    QString m_preedit;
    QUuid m_handledFocus;
    bool m_focusWhenShown = false;
    bool m_pressing = false;
    bool m_holding = false;
    bool m_showing = false; // the store's text is being put into the field
    QPoint m_pressAt;
};

// A turn's prompt: read-only, scrolling, plain text.
class PromptTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PromptTextView(QWidget* parent = nullptr);
    // Shows text from its start; nothing happens when it is already shown.
    void setText(const QString& text);
};
