#pragma once

#include <QPlainTextEdit>

#include <functional>

// The new-session composer's first-message field: a plain-text editor whose pastes and drops are measured
// first, so a text the draft store would refuse never enters the document (laying out megabytes would hold the
// main thread for seconds).
class NewChatPromptEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    // admits: whether a first message of this many UTF-8 bytes may be stored (it says why when not).
    explicit NewChatPromptEdit(std::function<bool(qint64)> admits, QWidget* parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    std::function<bool(qint64)> m_admits;
};
