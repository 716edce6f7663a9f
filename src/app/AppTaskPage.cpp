#include "app/AppTaskPage.h"

#include "codex/CodexObserver.h"
#include "content/ResultPreview.h"
#include "platform/Defaults.h"
#include "platform/PasteBoard.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskReplyReader.h"
#include "reply/TaskReplyView.h"

namespace {

TaskReplyViewArguments viewArguments(const TaskPageArguments& page) {
    return {page.task,        page.back, page.close, page.wideDetail, page.toggleWidth, page.showsTopicHeader,
            page.readingLimit};
}

} // namespace

TaskPageFactory AppTaskPage::make(ReplyVoice& voice) {
    return [&voice](const TaskPageArguments& page) -> QWidget* {
        return new TaskReplyView(viewArguments(page), page.reader, voice,
                                 {ReplyDrafts::shared(), CodexObserver::shared(), Defaults::standard(),
                                  ResultPreview::shared(), PasteBoard::shared()});
    };
}

void AppTaskPage::update(QWidget* page, const TaskPageArguments& arguments) {
    if (auto* view = qobject_cast<TaskReplyView*>(page))
        view->setArguments(viewArguments(arguments));
}
