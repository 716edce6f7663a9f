#pragma once

#include "content/PreviewWebProcess.h"

#include <QWidget>

class QLabel;
class QStackedLayout;

// A static web page, drawn by its own page process (marlune-webpreview) into a native child window of this
// widget, so the app never loads the web engine. The process starts when the host is first shown and ends when
// the host goes; until the page has loaded (the engine takes seconds to start) the host says it is opening. When
// it cannot start, fails its set-up or the page, dies, or stays silent, the host shows the fallback paragraph
// instead.
class PreviewWeb : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWeb(QString html, PreviewWebProcess::Options options = {}, QWidget* parent = nullptr);
    ~PreviewWeb() override;

    bool showsFallback() const;
    bool showsLoading() const;
    // Null before the first show and after a failure.
    PreviewWebProcess* process() const { return m_process; }

signals:
    // The page process is there (for whoever follows its lifetime) and once the page has loaded.
    void processStarted(qint64 pid);
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFallback();
    void showPage();
    void renderTexts();

    QString m_html;
    PreviewWebProcess::Options m_options;
    QStackedLayout* m_stack;
    QWidget* m_surface;
    QLabel* m_fallback;
    QLabel* m_loading;
    PreviewWebProcess* m_process = nullptr;
    bool m_started = false;
};
