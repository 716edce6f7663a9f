#include "app/AppTaskPage.h"

#include "codex/CodexObserver.h"
#include "content/ResultPreview.h"
#include "platform/Defaults.h"
#include "platform/PasteBoard.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskReplyReader.h"
#include "reply/TaskReplyView.h"

QWidget* AppTaskPage::make(const TaskPageArguments& page) {
    return new TaskReplyView(page, page.reader, *page.voice,
                             {ReplyDrafts::shared(), CodexObserver::shared(), Defaults::standard(),
                              ResultPreview::shared(), PasteBoard::shared()});
}

void AppTaskPage::update(QWidget* page, const TaskPageArguments& arguments) {
    if (auto* view = qobject_cast<TaskReplyView*>(page))
        view->setArguments(arguments);
}
