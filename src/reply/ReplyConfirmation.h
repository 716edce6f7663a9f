#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

// The task page's confirmations: a window-modal message box over window with "取消" first and the
// affirmative button second, opened without a nested event loop and awaited. Only the second button counts as
// yes; closing the box, Escape, or the window going away mean no.
class ReplyConfirmation {
public:
    static QCoro::Task<bool> ask(QWidget* window, QString message, QString detail, QString confirmButton);
};
