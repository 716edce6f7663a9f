/*
 * Maps openUrl()'s yes or no to Opened or Refused; this default never reports NoHandler.
 */
#include "platform/UrlOpener.h"

QCoro::Task<UrlOpener::Handled> UrlOpener::openChecked(QUrl url) {
    co_return openUrl(url) ? Handled::Opened : Handled::Refused;
}
