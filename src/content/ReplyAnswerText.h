#pragma once

#include "content/ReplyBackground.h"
#include "content/ReplyMarkdown.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class Defaults;
struct LocalizedText;
class PasteBoard;
class QVBoxLayout;
class ResultPreview;
class TintedButton;

// What an answer view shows: the answer's raw markdown, the thread's working folder (for relative links) and
// the turn's images. Compared field by field: it is the identity of the parse.
struct ReplyAnswerInput {
    QString text;
    QString cwd;
    QStringList images;
    bool operator==(const ReplyAnswerInput&) const = default;
};

// The answer view of the task page: parses the answer off the main thread ("正在整理结果…" meanwhile),
// renders its blocks, can collapse a long answer's middle, lists the answer's files and links as cards, sends
// every clicked link to the result preview, and reports the width it would like. Another answer gets a new
// view.
//
// Its parts go by object name: "answer-placeholder" while parsing; then "answer-first" (the blocks, or the
// first of a collapsed answer), "answer-expand" and "answer-last" while collapsed, "answer-collapse" once
// expanded, "answer-full" for an answer with a table, and "answer-resources". A part not shown now is not
// there at all.
class ReplyAnswerText : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool collapsesMiddle = false;
        bool showsResources = false;
    };
    // preview null: ResultPreview::shared(); defaults null: Defaults::standard() (the larger text setting,
    // followed as it changes); pasteBoard null: PasteBoard::shared().
    ReplyAnswerText(ReplyAnswerInput input, Options options, ResultPreview* preview = nullptr,
                    Defaults* defaults = nullptr, PasteBoard* pasteBoard = nullptr,
                    QWidget* parent = nullptr);
    ~ReplyAnswerText() override;

    void setInput(ReplyAnswerInput input);
    const ReplyAnswerInput& input() const { return m_input; }
    void setCollapsesMiddle(bool collapses);
    bool collapsesMiddle() const { return m_options.collapsesMiddle; }

    const std::optional<ReplyMarkdown>& document() const { return m_document; }
    bool largeFont() const { return m_large; }
    // 500 while parsing; else the width the shown blocks want.
    qreal contentWidth() const;
    // How many parses have started.
    int parseCount() const { return m_parses; }

    // Routes a link of the answer: a resource goes to the preview, anything else does nothing.
    void openLink(const QString& target);

signals:
    // The width the answer would like, at first show and whenever it changes.
    void preferredWidthChanged(qreal width);
    // The parse finished and the document is shown.
    void documentChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The middle of the answer is folded away.
    bool collapsed() const;
    void startParse();
    QCoro::Task<void> parse(quint64 generation, ReplyAnswerInput input, ReplyBackground::Cancellation cancel);
    void rebuild();
    void clearBody();
    TintedButton* button(const char* name, const LocalizedText& text, bool accent);
    void blocks(const char* name, std::optional<QList<ReplyMarkdown::Block>> list);
    void reportWidth();

    ReplyAnswerInput m_input;
    Options m_options;
    ResultPreview& m_preview;
    Defaults& m_defaults;
    PasteBoard* m_pasteBoard;
    bool m_large = true;
    std::optional<ReplyMarkdown> m_document;
    bool m_expanded = false;
    quint64 m_generation = 0;
    ReplyBackground::Cancellation m_cancellation;
    int m_parses = 0;
    std::optional<qreal> m_reportedWidth;
    bool m_shown = false;

    QVBoxLayout* m_layout = nullptr;
};
