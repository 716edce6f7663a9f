#pragma once

#include "island/ExpandedContent.h"

class QWidget;
class ReplyVoice;

// The task page the app installs in the island: a TaskReplyView over the app's shared drafts, observer,
// settings, result preview and clipboard, with the reader the island hands it and the dictation given here.
namespace AppTaskPage {

// The island's factory: the page of the arguments' task, over the voice (which outlives the island).
TaskPageFactory make(ReplyVoice& voice);
// Hands the arguments of a later render to the live page (the island's update).
void update(QWidget* page, const TaskPageArguments& arguments);

} // namespace AppTaskPage
