#pragma once

#include "island/ExpandedContent.h"

class QWidget;

// The task page the app installs in the island: a TaskReplyView over the app's shared drafts, observer,
// settings, result preview and clipboard, with the reader and the dictation the island hands it.
namespace AppTaskPage {

// The page of the arguments' task (the island's factory).
QWidget* make(const TaskPageArguments& page);
// Hands the arguments of a later render to the live page (the island's update).
void update(QWidget* page, const TaskPageArguments& arguments);

} // namespace AppTaskPage
