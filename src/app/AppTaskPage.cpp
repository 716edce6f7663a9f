#include "app/AppTaskPage.h"

#include "codex/CodexObserver.h"
#include "content/ResultPreview.h"
#include "platform/Defaults.h"
#include "platform/PasteBoard.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskReplyReader.h"
#include "reply/TaskReplyView.h"

QWidget* AppTaskPage::make(const TaskPageArguments& page) {
    CodexObserver& codex = CodexObserver::shared();
    // The effort control's reads are kept like the page's other reads (the reader the island hands over).
    return new TaskReplyView(page, page.reader, *page.voice,
                             {ReplyDrafts::shared(), codex, Defaults::standard(), ResultPreview::shared(),
                              PasteBoard::shared(), codex.threadBridge()});
}

void AppTaskPage::update(QWidget* page, const TaskPageArguments& arguments) {
    if (auto* view = qobject_cast<TaskReplyView*>(page))
        view->setArguments(arguments);
}
