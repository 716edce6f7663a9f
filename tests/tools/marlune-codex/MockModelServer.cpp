/*
 * Plays the model's side of a turn for tests: a listener thread accepts connections on a loopback
 * port and gives each one a worker thread, which reads a single request, answers it and closes the
 * socket. The request line picks between the usage report, a model answer and a 404. A model
 * answer is a scripted stream of events, chosen by markers in the last user text and by whether a
 * tool has already answered it. Tests steer and inspect the workers through fields guarded by
 * m_mutex, while the atomic m_stop is read without it. A held turn waits on m_released until
 * release() or the destructor lets it go.
 */
#include "MockModelServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a connection
// the client has closed into an error return; without it SIGPIPE would end the whole test process.
// On an error the rest is dropped and the caller is not told.
void sendAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

// Frames one server-sent event; the blank line at the end is what completes it. The JSON has to be
// compact, since an indented one would spill over lines that lack the "data:" prefix.
QByteArray event(const QJsonObject& data) {
    return "event: " + data.value(QStringLiteral("type")).toString().toUtf8() +
           "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

// Announces an item and finishes it at once, with the full item in both events and no text deltas
// between them. The index is the item's place in the response, so a second item in one response
// needs the next number.
QByteArray itemEvents(int index, const QJsonObject& item) {
    return event({{QStringLiteral("type"), QStringLiteral("response.output_item.added")},
                  {QStringLiteral("output_index"), index},
                  {QStringLiteral("item"), item}}) +
           event({{QStringLiteral("type"), QStringLiteral("response.output_item.done")},
                  {QStringLiteral("output_index"), index},
                  {QStringLiteral("item"), item}});
}

QJsonObject textItem(const QString& text) {
    return {{QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("role"), QStringLiteral("assistant")},
            {QStringLiteral("id"), QStringLiteral("msg_1")},
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("output_text")},
                                    {QStringLiteral("text"), text},
                                    {QStringLiteral("annotations"), QJsonArray()}}}}};
}

// Ends a response, so it has to be the last event sent. Its id repeats the one in
// response.created, and the token counts are fixed at 120 + 30 = 150 whatever was asked.
QByteArray completed() {
    const QJsonObject usage{{QStringLiteral("input_tokens"), 120},
                            {QStringLiteral("output_tokens"), 30},
                            {QStringLiteral("total_tokens"), 150},
                            {QStringLiteral("input_tokens_details"), QJsonValue::Null},
                            {QStringLiteral("output_tokens_details"), QJsonValue::Null}};
    return event({{QStringLiteral("type"), QStringLiteral("response.completed")},
                  {QStringLiteral("response"), QJsonObject{{QStringLiteral("id"), QStringLiteral("resp_1")},
                                                           {QStringLiteral("usage"), usage}}}});
}

// Takes message content in either of its two forms, a plain string or a list of typed parts.
// Content without a text part gives an empty string, which handle() still takes as the user's text
// because it does not start with a tag.
QString textOf(const QJsonValue& content) {
    if (content.isString())
        return content.toString();
    // The CLI follows an attached image with a text part of its own: the user's text is the first part.
    for (const QJsonValue& c : content.toArray()) {
        if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("input_text"))
            return c.toObject().value(QStringLiteral("text")).toString();
    }
    return {};
}

} // namespace

// The port is known and connections can already queue when the constructor returns, even if the
// thread has not polled yet. The thread starts last because serve() uses m_listen from its first
// step.
MockModelServer::MockModelServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroing the address leaves the port at 0, which asks the kernel for a free one; getsockname
    // below reads back the choice. Tests running side by side therefore do not compete for a fixed
    // port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 16);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
}

// The order matters. m_stop comes first so the polling loops end within about 100 ms, then
// release() wakes held turns, which could otherwise delay the join for up to 60 seconds. The
// listening socket is closed only after the join, when no thread polls it any more.
MockModelServer::~MockModelServer() {
    m_stop = true;
    release();
    m_thread.join();
    ::close(m_listen);
}

QStringList MockModelServer::userTexts() const {
    std::lock_guard lock(m_mutex);
    return m_texts;
}

// Counts requests whose whole user text equals the given text; a text that merely contains it does
// not count.
int MockModelServer::requestsFor(const QString& text) const {
    std::lock_guard lock(m_mutex);
    return int(m_texts.count(text));
}

int MockModelServer::usageReads() const {
    std::lock_guard lock(m_mutex);
    return m_usageReads;
}

void MockModelServer::setUsedPercent(double percent) {
    std::lock_guard lock(m_mutex);
    m_usedPercent = percent;
}

// Zero or less goes back to the default of an hour after each read.
void MockModelServer::setPrimaryResetAt(qint64 at) {
    std::lock_guard lock(m_mutex);
    m_primaryResetAt = at;
}

// The flag is set under the mutex so a worker cannot check it, miss the notification and then
// sleep. It stays set, so later held turns pass straight through until rearm().
void MockModelServer::release() {
    std::lock_guard lock(m_mutex);
    m_release = true;
    m_released.notify_all();
}

void MockModelServer::rearm() {
    std::lock_guard lock(m_mutex);
    m_release = false;
}

// Polls with a short timeout instead of blocking in accept, so that m_stop is noticed without a
// new connection. Workers are joined only at the end, which keeps this object alive for as long as
// one of them uses it.
void MockModelServer::serve() {
    std::vector<std::thread> workers;
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            workers.emplace_back([this, fd] { handle(fd); });
    }
    for (std::thread& t : workers)
        t.join();
}

// Collects bytes until the request is complete, the client closes or the server stops, then
// answers from what has arrived. A request may come in many pieces, so the end of its body is
// looked for again after each read.
void MockModelServer::handle(int fd) {
    QByteArray buffer;
    qsizetype headerEnd = -1;
    // -1 means that no Content-Length was seen, which keeps it apart from a stated length of 0, a
    // complete request with an empty body.
    qint64 length = -1;
    bool chunked = false;
    QByteArray body;
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        buffer.append(chunk, n);
        // The headers are parsed once, on the read that brings in the blank line. Lines are
        // lowercased because header names ignore case, and trimming removes the carriage return
        // that splitting at the newline leaves.
        if (headerEnd < 0 && (headerEnd = buffer.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
                const QByteArray l = line.trimmed().toLower();
                if (l.startsWith("content-length:"))
                    length = l.mid(15).trimmed().toLongLong();
                if (l.startsWith("transfer-encoding:") && l.contains("chunked"))
                    chunked = true;
            }
        }
        if (headerEnd < 0)
            continue;
        const QByteArray rest = buffer.mid(headerEnd + 4);
        if (length >= 0 && rest.size() >= length) {
            body = rest.left(length);
            break;
        }
        if (chunked && rest.endsWith("0\r\n\r\n")) {
            // Each round reads a hexadecimal size, copies that many bytes and skips the line break
            // after them. For "5\r\nhello\r\n0\r\n\r\n", eol is 1, the data starts at 3 and pos
            // becomes 1 + 2 + 5 + 2 = 10, where the size 0 ends the loop.
            qsizetype pos = 0;
            while (pos < rest.size()) {
                const qsizetype eol = rest.indexOf("\r\n", pos);
                const qint64 size = rest.mid(pos, eol - pos).toLongLong(nullptr, 16);
                if (size == 0)
                    break;
                body += rest.mid(eol + 2, size);
                pos = eol + 2 + size + 2;
            }
            break;
        }
        // With neither header there is no body to wait for, as in a plain GET.
        if (!chunked && length < 0)
            break;
    }
    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    if (requestLine.startsWith("GET") && requestLine.contains("/wham/usage")) {
        double used = 0;
        // The time is read once so that the relative and absolute reset fields agree: by default
        // reset_after_seconds is exactly 3600 and reset_at is now + 3600.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qint64 resetAt = now + 3600;
        {
            // Copies the settings in a short scope, so the lock is not held while the answer is
            // built and sent.
            std::lock_guard lock(m_mutex);
            ++m_usageReads;
            used = m_usedPercent;
            if (m_primaryResetAt > 0)
                resetAt = m_primaryResetAt;
        }
        // The primary window is five hours (18000 s) and follows the setters. The secondary one is
        // seven days (604800 s), fixed at 10 percent and a reset one day away. limit_reached stays
        // false even at 100 percent.
        const QJsonObject usage{
            {QStringLiteral("plan_type"), QStringLiteral("plus")},
            {QStringLiteral("rate_limit"),
             QJsonObject{{QStringLiteral("allowed"), true},
                         {QStringLiteral("limit_reached"), false},
                         {QStringLiteral("primary_window"),
                          QJsonObject{{QStringLiteral("used_percent"), used},
                                      {QStringLiteral("limit_window_seconds"), 18000},
                                      {QStringLiteral("reset_after_seconds"), resetAt - now},
                                      {QStringLiteral("reset_at"), resetAt}}},
                         {QStringLiteral("secondary_window"),
                          QJsonObject{{QStringLiteral("used_percent"), 10},
                                      {QStringLiteral("limit_window_seconds"), 604800},
                                      {QStringLiteral("reset_after_seconds"), 86400},
                                      {QStringLiteral("reset_at"), now + 86400}}}}}};
        const QByteArray json = QJsonDocument(usage).toJson(QJsonDocument::Compact);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json);
        ::close(fd);
        return;
    }
    if (!requestLine.startsWith("POST") || !requestLine.contains("/responses")) {
        sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::close(fd);
        return;
    }
    // A body that is not valid JSON gives an empty list, and so an empty user text and a plain
    // answer.
    const QJsonArray input = QJsonDocument::fromJson(body).object().value(QStringLiteral("input")).toArray();
    QString lastUser;
    bool toolAnswered = false;
    // Walks the conversation in order, so the last user text wins. A new user text clears
    // toolAnswered, which is therefore true only when a tool's output comes after that text.
    for (const QJsonValue& v : input) {
        const QJsonObject item = v.toObject();
        if (item.value(QStringLiteral("role")).toString() == QLatin1String("user")) {
            const QString text = textOf(item.value(QStringLiteral("content")));
            // The CLI adds its own context messages as user input; they start with a tag. Answers to questions
            // are tagged too, and are the user's.
            if (!text.startsWith(u'<') ||
                text.startsWith(QLatin1String("<send_user_message_question_reply>"))) {
                lastUser = text;
                toolAnswered = false;
            }
        } else if (item.value(QStringLiteral("type")).toString() == QLatin1String("function_call_output") ||
                   item.value(QStringLiteral("type")).toString() ==
                       QLatin1String("custom_tool_call_output")) {
            toolAnswered = true;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // A request that brings back a tool's output continues the same turn, so its user text is
        // not recorded a second time. Recording happens before any hold, which lets a test see
        // that a turn has arrived and only then release it.
        if (!toolAnswered)
            m_texts << lastUser;
    }
    // The stream states no length; closing the connection marks its end.
    QByteArray response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    response +=
        event({{QStringLiteral("type"), QStringLiteral("response.created")},
               {QStringLiteral("response"), QJsonObject{{QStringLiteral("id"), QStringLiteral("resp_1")}}}});
    int index = 0;
    if (lastUser.contains(QLatin1String("HOLD-TURN")) && !toolAnswered) {
        // A first message streams out before the hold, as a model's progress note would.
        response += itemEvents(index++, textItem(QStringLiteral("Looking at the parser first.")));
        // Sends the headers and the first message now, then clears the buffer so that the final
        // send does not repeat them.
        sendAll(fd, response);
        response.clear();
        std::unique_lock lock(m_mutex);
        // Waiting gives up the mutex, so tests can still read the texts and call release(). After
        // 60 seconds the turn goes on without a release.
        m_released.wait_for(lock, std::chrono::seconds(60), [this] { return m_release; });
    }
    // The user text is still the last one when the tool's output comes back, so without the
    // toolAnswered check the model would ask for the same tool again and again. With it, the
    // follow-up request falls through to the plain answer.
    if (lastUser.contains(QLatin1String("RUN-EXEC")) && !toolAnswered) {
        // The CLI's code-mode tool running a command: under approvalPolicy "untrusted" Codex asks first.
        response += itemEvents(
            index,
            {{QStringLiteral("type"), QStringLiteral("custom_tool_call")},
             {QStringLiteral("id"), QStringLiteral("ctc_1")},
             {QStringLiteral("call_id"), QStringLiteral("call_exec_1")},
             {QStringLiteral("namespace"), QStringLiteral("functions")},
             {QStringLiteral("name"), QStringLiteral("exec")},
             {QStringLiteral("input"),
              QStringLiteral("const r = await tools.exec_command({cmd: \"mkdir -p approval-probe && echo "
                             "made\"});\ntext(JSON.stringify(r));")}});
    } else if (lastUser.contains(QLatin1String("ASK-BLOCKING")) && !toolAnswered) {
        // A question the turn waits on (plan mode only): Codex asks the session that started the turn.
        const QJsonObject args{
            {QStringLiteral("questions"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("id"), QStringLiteral("colour")},
                 {QStringLiteral("header"), QStringLiteral("Colour")},
                 {QStringLiteral("question"), QStringLiteral("Which colour?")},
                 {QStringLiteral("options"),
                  QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("Red")},
                                         {QStringLiteral("description"), QStringLiteral("warm")}},
                             QJsonObject{{QStringLiteral("label"), QStringLiteral("Blue")},
                                         {QStringLiteral("description"), QStringLiteral("cool")}}}}}}}};
        // The arguments travel as JSON text inside a string, not as a nested object.
        response +=
            itemEvents(index, {{QStringLiteral("type"), QStringLiteral("function_call")},
                               {QStringLiteral("id"), QStringLiteral("fc_1")},
                               {QStringLiteral("call_id"), QStringLiteral("call_ask_1")},
                               {QStringLiteral("namespace"), QStringLiteral("functions")},
                               {QStringLiteral("name"), QStringLiteral("request_user_input")},
                               {QStringLiteral("arguments"),
                                QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))}});
    } else if (lastUser.contains(QLatin1String("ASK-QUESTION")) && !toolAnswered) {
        const QJsonObject args{
            {QStringLiteral("questions"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("title"), QStringLiteral("Which colour?")},
                 {QStringLiteral("options"), QJsonArray{QStringLiteral("Red"), QStringLiteral("Blue")}}}}}};
        response +=
            itemEvents(index, {{QStringLiteral("type"), QStringLiteral("function_call")},
                               {QStringLiteral("id"), QStringLiteral("fc_1")},
                               {QStringLiteral("call_id"), QStringLiteral("call_ask_1")},
                               {QStringLiteral("namespace"), QStringLiteral("functions")},
                               {QStringLiteral("name"), QStringLiteral("request_user_input_async")},
                               {QStringLiteral("arguments"),
                                QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))}});
    } else {
        // Echoing the prompt lets a test tell which question an answer belongs to. The index is 1
        // after a held turn's first message and 0 otherwise.
        response += itemEvents(index, textItem(QStringLiteral("Mock answer to: ") + lastUser));
    }
    response += completed();
    sendAll(fd, response);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}
