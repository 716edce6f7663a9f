/*
 * Serves an in-memory page through a custom URL scheme. The constructor stores the HTML with the
 * policy already inserted, and requestStarted() hands it over for the first matching GET, after
 * which m_served turns further requests away.
 */
#include "PageSource.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

const QByteArray PageSource::kScheme = QByteArrayLiteral("marlune-preview");

QUrl PageSource::pageUrl() {
    return QUrl(QStringLiteral("marlune-preview:page"));
}

void PageSource::registerScheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QByteArray PageSource::withPolicy(const QByteArray& html) {
    static const QByteArray policy = QByteArrayLiteral(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "img-src data:\">");
    // A doctype must stay first, or the page would render in quirks mode.
    qsizetype at = 0;
    // Skips a three-byte UTF-8 byte order mark so that a doctype behind it is still found.
    if (html.startsWith("\xef\xbb\xbf"))
        at = 3;
    while (at < html.size() && QByteArrayView(" \t\r\n\f").contains(html[at]))
        ++at;
    // For "<!DOCTYPE html><p>" the '>' is at 14, so the policy goes in at 15. With no doctype, or
    // an unclosed one, it leads the document.
    if (html.mid(at, 9).toLower() == "<!doctype") {
        const qsizetype close = html.indexOf('>', at);
        if (close >= 0)
            return html.left(close + 1) + policy + html.mid(close + 1);
    }
    return policy + html;
}

PageSource::PageSource(QByteArray html, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_html(withPolicy(html)) {
}

void PageSource::requestStarted(QWebEngineUrlRequestJob* job) {
    if (m_served || job->requestUrl() != pageUrl() || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    m_served = true;
    // Parented to the job: the engine reads it while the job lives.
    auto* body = new QBuffer(job);
    body->setData(m_html);
    body->open(QIODevice::ReadOnly);
    // The buffer keeps its own hold on the bytes, so the member can let go.
    m_html.clear();
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}
