/*
 * Asks a yes-or-no question in a message box and hands the answer to a coroutine through a
 * promise. The click records which button it was, and the box finishing or being destroyed
 * delivers the answer, whichever comes first.
 */
#include "reply/ReplyConfirmation.h"

#include "l10n/Localization.h"
#include "ui/DialogPlacement.h"

#include <QCoroFuture>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>

#include <memory>

QCoro::Task<bool> ReplyConfirmation::ask(QWidget* window, QString message, QString detail,
                                         QString confirmButton) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(detail);
    QPushButton* cancel = box->addButton(tx("取消").displayString(), QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton(confirmButton, QMessageBox::AcceptRole);
    // Return and Escape both land on the cancel button, so a stray key does not confirm.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Yes is the second button's identity, whatever role or result the box reports. The box may also go with
    // its window before it finishes: the answer is then no.
    struct Answer {
        QPromise<bool> promise;
        bool yes = false;
        bool given = false;
        void give() {
            // WA_DeleteOnClose destroys the box after it finishes, so both signals can arrive; the
            // second must not finish the promise again.
            if (std::exchange(given, true))
                return;
            promise.addResult(yes);
            promise.finish();
        }
    };
    // Shared by the three connections and this coroutine, so it outlives the box.
    auto answer = std::make_shared<Answer>();
    answer->promise.start();
    QFuture<bool> future = answer->promise.future();
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [answer, confirm](QAbstractButton* button) { answer->yes = button == confirm; });
    QObject::connect(box, &QDialog::finished, box, [answer] { answer->give(); });
    QObject::connect(box, &QObject::destroyed, [answer] { answer->give(); });
    presentAbove(box);
    box->open();
    co_return co_await future;
}
