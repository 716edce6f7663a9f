/*
 * Gates pastes and drops on the size the whole message would have afterwards, before the text
 * reaches the document.
 */
#include "newchat/NewChatPromptEdit.h"

#include "ui/PastedText.h"

NewChatPromptEdit::NewChatPromptEdit(std::function<bool(qint64)> admits, QWidget* parent)
    : QPlainTextEdit(parent), m_admits(std::move(admits)) {
}

void NewChatPromptEdit::insertFromMimeData(const QMimeData* source) {
    // The selection is subtracted because the paste replaces it: 100 - 30 + 50 = 120.
    const qint64 bytes = PastedText::utf8Size(toPlainText()) -
                         PastedText::utf8Size(textCursor().selectedText()) +
                         PastedText::utf8Size(PastedText::of(source));
    if (!m_admits(bytes))
        return;
    QPlainTextEdit::insertFromMimeData(source);
}
