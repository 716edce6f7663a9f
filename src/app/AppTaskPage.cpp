/*
 * Makes the island's task page from shared services and passes later arguments to the page that
 * already exists.
 */
#include "app/AppTaskPage.h"

#include "codex/CodexObserver.h"
#include "content/ResultPreview.h"
#include "platform/Defaults.h"
#include "platform/PasteBoard.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskReplyReader.h"
#include "reply/TaskReplyView.h"

TaskPageFactory AppTaskPage::make(ReplyVoice& voice) {
    // The voice is captured by reference, so it must outlive this factory and the pages made with
    // it.
    return [&voice](const TaskPageArguments& page) -> QWidget* {
        CodexObserver& codex = CodexObserver::shared();
        return new TaskReplyView(page, page.reader, voice,
                                 {ReplyDrafts::shared(), codex, Defaults::standard(), ResultPreview::shared(),
                                  PasteBoard::shared(), codex.bridge()});
    };
}

void AppTaskPage::update(QWidget* page, const TaskPageArguments& arguments) {
    // A null page or one of another type is left alone.
    if (auto* view = qobject_cast<TaskReplyView*>(page))
        view->setArguments(arguments);
}
