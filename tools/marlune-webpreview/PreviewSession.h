#pragma once

#include <QByteArray>
#include <QObject>

class QWebEngineProfile;
class QWebEngineView;
class QWindow;
class StaticPage;

// One page in a view drawn into the host's window. Answers go to the host as single lines: "ready" once the
// view sits in the host's window, "loaded" or "failed" for the page.
class PreviewSession : public QObject {
    Q_OBJECT
public:
    // answerFd stays the caller's, open while the session lives.
    explicit PreviewSession(int answerFd, QObject* parent = nullptr);
    // The page goes before its profile, as the engine requires.
    ~PreviewSession() override;

    // False when the host's window cannot be used.
    bool embed(quint64 windowId, int width, int height);
    void load(const QByteArray& html);
    void resize(int width, int height);
    void say(const QByteArray& answer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepInHost();

    int m_answerFd;
    QWebEngineProfile* m_profile = nullptr;
    StaticPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    QWindow* m_host = nullptr;
    bool m_settled = false;
};
