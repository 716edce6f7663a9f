/*
 * An editable field bound to one stored draft, and a read-only text view. Typing raises
 * textChanged, which writes the raw text to the store under the current thread id; the store's
 * entriesChanged brings outside changes back, and m_showing marks the field's own updates so that
 * they are not written again. While an input-method composition is under way the store does not
 * overwrite the field. The height is worked out again from the wrapped lines when text, font or
 * width changes. A long left press or an accessibility action asks the voice interface for
 * dictation, and a hold that started one finishes through endHold.
 */
#include "reply/ReplyTextView.h"

#include "l10n/Localization.h"
#include "platform/WindowFocus.h"
#include "platform/qt/MimeDataClipboard.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyEditorVoice.h"
#include "ui/PastedText.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineF>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace {

// Qt's raw text separates blocks with U+2029 and soft line breaks with U+2028. Both are replaced
// one for one, so an offset into the result is also a cursor position in the document.
QString withLineFeeds(QString text) {
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

// The field as assistive technology sees it: Qt's own text-edit interface is private, so the text and
// editable-text interfaces are kept here, with the action that starts dictation.
class ReplyFieldAccessible final : public QAccessibleWidget,
                                   public QAccessibleTextInterface,
                                   public QAccessibleEditableTextInterface {
public:
    explicit ReplyFieldAccessible(ReplyTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The caller gets a void pointer and casts it back to the interface it asked for. With
        // several base classes their addresses differ, so the cast to the exact base must come
        // first.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.focusable = true;
        return s;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return view()->rawText();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        return QStringList{voiceAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        // The action is recognised by its displayed, localized name, so actionNames and this
        // comparison must take it from the same function.
        if (name == voiceAction())
            view()->activateVoice();
        else
            QAccessibleWidget::doAction(name);
    }

    // Text.
    void selection(int index, int* start, int* end) const override {
        const QTextCursor cursor = view()->textCursor();
        *start = *end = 0;
        // A text cursor has at most one selection, so an index other than 0 reports the empty
        // range 0 to 0.
        if (index == 0 && cursor.hasSelection()) {
            *start = cursor.selectionStart();
            *end = cursor.selectionEnd();
        }
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override {
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        // textCursor() returns a copy; without setting it back the view would keep its selection.
        view()->setTextCursor(cursor);
    }
    void setSelection(int, int start, int end) override {
        QTextCursor cursor = view()->textCursor();
        // The anchor goes to start and the caret to end, so an end before start gives a backward
        // selection. Positions outside the text are clamped, since the cursor does not accept
        // them.
        cursor.setPosition(bounded(start));
        cursor.setPosition(bounded(end), QTextCursor::KeepAnchor);
        view()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return view()->textCursor().position(); }
    void setCursorPosition(int position) override {
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(bounded(position));
        view()->setTextCursor(cursor);
    }
    QString text(int start, int end) const override {
        // A reversed range yields an empty string; a negative length would make mid return the
        // whole rest of the text.
        return view()->rawText().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return int(view()->rawText().size()); }
    QRect characterRect(int offset) const override {
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(bounded(offset));
        const QRect rect = view()->cursorRect(cursor);
        // cursorRect answers in viewport coordinates, while assistive technology expects screen
        // coordinates. offsetAtPoint makes the opposite conversion.
        return QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return view()->cursorForPosition(view()->viewport()->mapFromGlobal(point)).position();
    }
    void scrollToSubstring(int start, int) override {
        setCursorPosition(start);
        view()->ensureCursorVisible();
    }
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        // The empty result with a range over the whole text reports one run without special
        // attributes.
        return {};
    }

    // Editable text.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // Deleting and inserting are both routed through here, so the read-only check covers them too.
    // The edit goes through the document, so textChanged fires and stored() saves it as if it had
    // been typed.
    void replaceText(int start, int end, const QString& text) override {
        if (view()->isReadOnly())
            return;
        QTextCursor cursor(view()->document());
        cursor.setPosition(bounded(start));
        cursor.setPosition(bounded(end), QTextCursor::KeepAnchor);
        cursor.insertText(text);
    }

private:
    ReplyTextView* view() const { return static_cast<ReplyTextView*>(widget()); }
    int bounded(int position) const { return std::clamp(position, 0, characterCount()); }
    static QString voiceAction() { return tx("开始语音输入").displayString(); }
};

// Qt tries the factory with the class names along the object's inheritance chain. Returning null
// for other names lets Qt go on to its own interfaces.
QAccessibleInterface* replyTextFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ReplyTextView") && object && object->isWidgetType())
        return new ReplyFieldAccessible(static_cast<ReplyTextView*>(object));
    return nullptr;
}

} // namespace

ReplyTextView::ReplyTextView(ReplyDrafts& drafts, QWidget* parent, std::unique_ptr<LoopTimer> hold)
    : QTextEdit(parent), m_drafts(&drafts), m_hold(hold ? std::move(hold) : LoopTimer::create()) {
    // The factory is global to the process, so the static initializer installs it with the first
    // field and later fields skip it.
    static const bool installed = [] {
        QAccessible::installFactory(replyTextFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setAcceptRichText(false);
    // Tab moves on to the next control, as in a one-line field; a reply has no use for tab characters.
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
    setAccessibleName(tx("此会话的回复草稿").displayString());
    setProperty("replyThreadID", QString());
    connect(m_hold.get(), &LoopTimer::timeout, this, &ReplyTextView::holdElapsed);
    connect(&drafts, &ReplyDrafts::entriesChanged, this, &ReplyTextView::showStored);
    connect(this, &QTextEdit::textChanged, this, &ReplyTextView::stored);
    applyFormat();
    fitHeight();
}

// The hold is ended first, as cancelled. The stored draft lacks the preedit text, so it is put in
// at the caret: "ab" with the caret at 1 and the preedit "x" is saved as "axb".
ReplyTextView::~ReplyTextView() {
    endHold(true);
    // A composition still under way when the field goes is kept.
    if (composing() && m_drafts) {
        QString text = rawText();
        text.insert(std::clamp<qsizetype>(textCursor().position(), 0, text.size()), m_preedit);
        m_drafts->edit(m_threadID, text);
    }
}

QString ReplyTextView::rawText() const {
    return withLineFeeds(document()->toRawText());
}

void ReplyTextView::setThreadID(const QString& threadID) {
    if (threadID == m_threadID)
        return;
    if (composing()) {
        // The composition belongs to the thread shown so far.
        const QString preedit = std::exchange(m_preedit, QString());
        // The preedit is copied first because the reset can deliver an input-method event that
        // overwrites m_preedit. The insertion must happen while m_threadID is still the old one,
        // since stored() saves under that id.
        QGuiApplication::inputMethod()->reset();
        textCursor().insertText(preedit);
    }
    m_threadID = threadID;
    setProperty("replyThreadID", threadID);
    showStored();
    // Undo must not bring back another thread's text.
    document()->clearUndoRedoStacks();
}

void ReplyTextView::setPlaceholder(const QString& placeholder) {
    setPlaceholderText(placeholder);
    setAccessibleDescription(placeholder);
}

// A call during a composition leaves the size unchanged. Otherwise the format is applied before
// the height is fitted, because the measurement uses the new font.
void ReplyTextView::setFontSize(double points) {
    if (composing() || m_fontSize == points)
        return;
    m_fontSize = points;
    applyFormat();
    fitHeight();
}

void ReplyTextView::setLineMetric(LineMetric metric) {
    m_lineMetric = std::move(metric);
    applyFormat();
    fitHeight();
}

double ReplyTextView::lineHeight() const {
    return m_lineMetric ? m_lineMetric(font()) : QFontMetricsF(font()).lineSpacing();
}

// Half of what one line leaves free of the minimum height: a line of 18 in 28 gives 5 above and
// below. A line taller than the minimum gives 0, not a negative margin.
double ReplyTextView::inset() const {
    return std::max(0.0, (kMinHeight - lineHeight()) * 0.5);
}

// The point size, the line pitch (1.625 times the size) and the inset that centres one line in 28.
void ReplyTextView::applyFormat() {
    QFont f = font();
    f.setPointSizeF(m_fontSize);
    setFont(f);
    document()->setDefaultFont(f);
    // LineDistanceHeight adds to the font's own line height, so only the difference is set: size
    // 16 needs a pitch of 26, and a line height of 19 leaves 7 to add.
    const double spacing = std::max(0.0, m_fontSize * kLinePitch - lineHeight());
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    // Changing block formats also raises textChanged, which stored() must ignore. The earlier
    // value is put back afterwards, so a call from inside showStored does not end its marking
    // early.
    const bool showing = std::exchange(m_showing, true);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
    QTextCursor typing = textCursor();
    typing.mergeBlockFormat(format);
    m_showing = showing;
    const int margin = int(std::lround(inset()));
    setViewportMargins(0, margin, 0, margin);
}

// Measures in a separate document, leaving the field's layout alone. With size 16, line height 19
// and inset 4.5, three lines need 19 + 2 × 26 + 9 = 80, before clamping to the minimum and
// maximum. A given value is measured instead of the field's text.
double ReplyTextView::fittingHeight(double width, const std::optional<QString>& value) const {
    const QString text = value.value_or(rawText());
    if (text.isEmpty())
        return kMinHeight;
    QTextDocument measure;
    measure.setDocumentMargin(0);
    measure.setDefaultFont(font());
    measure.setPlainText(text); // a trailing line feed leaves an empty last block, which counts as a line
    measure.setTextWidth(std::max(width, 1.0));
    measure.documentLayout()->documentSize(); // lays the text out
    int lines = 0;
    // Wrapped lines count singly, so a paragraph broken over three rows adds 3; an empty block
    // still adds 1.
    for (QTextBlock block = measure.begin(); block.isValid(); block = block.next())
        lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
    const double pitch = std::max(lineHeight(), m_fontSize * kLinePitch);
    const double height = std::ceil(lineHeight() + (lines - 1) * pitch + 2 * inset());
    return std::clamp(height, kMinHeight, kMaxHeight);
}

void ReplyTextView::fitHeight() {
    const int height = int(fittingHeight(viewport()->width()));
    // Below the cap the field grows with its text; the line pitch's spacing after the last line would otherwise
    // show a bar on an empty field.
    setVerticalScrollBarPolicy(height >= kMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Setting the height causes a resize event, which calls this method again; skipping an
    // unchanged height lets that settle.
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

// The store changed: the field follows unless a composition is under way.
void ReplyTextView::showStored() {
    if (composing() || !m_drafts)
        return;
    const auto it = m_drafts->entries().constFind(m_threadID);
    const QString text = it == m_drafts->entries().constEnd() ? QString() : it->text;
    // The field's own edits come back through entriesChanged too. Without this return,
    // setPlainText would throw the caret to the end and drop the undo history while the user
    // types.
    if (rawText() == text)
        return;
    m_showing = true;
    setPlainText(text);
    // setPlainText rebuilds the blocks, so the line spacing has to be applied again.
    applyFormat();
    QTextCursor end = textCursor();
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    m_showing = false;
    fitHeight();
}

void ReplyTextView::stored() {
    if (m_showing)
        return;
    if (m_drafts && !m_threadID.isEmpty())
        m_drafts->edit(m_threadID, rawText());
    fitHeight();
}

// Each focus request carries an id, and the same id arriving again does not take the focus back
// from wherever the user has moved it.
void ReplyTextView::requestFocus(const QUuid& request) {
    if (request.isNull() || request == m_handledFocus)
        return;
    m_handledFocus = request;
    takeFocus();
}

// A hidden field cannot take focus, so the wish is remembered and showEvent carries it out.
void ReplyTextView::takeFocus() {
    if (!isVisible()) {
        m_focusWhenShown = true;
        return;
    }
    WindowFocus::shared().takeFocus(window());
    setFocus(Qt::OtherFocusReason);
}

// Gives nothing unless the field has focus in the active window and shows exactly the stored text;
// otherwise the positions would not fit the draft. A selection from 3 to 8 is captured as start 3,
// length 5, and a bare caret as length 0.
std::optional<ReplyCapture> ReplyTextView::capture(const ReplyDrafts& drafts) const {
    if (!isActiveWindow() || !hasFocus())
        return std::nullopt;
    const ReplyDraft draft = drafts.draft(m_threadID);
    if (draft.text != rawText())
        return std::nullopt;
    const QTextCursor cursor = textCursor();
    return ReplyCapture{draft, cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

bool ReplyTextView::activateVoice() {
    if (composing() || !m_voice)
        return false;
    takeFocus();
    return m_voice->voiceActivate();
}

void ReplyTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_holding) {
        endHold(true);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !composing()) {
        // The mask leaves out the keypad flag, so Enter on the number pad counts as unmodified.
        const Qt::KeyboardModifiers modifiers =
            event->modifiers() &
            (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (modifiers == Qt::ControlModifier) {
            QTextCursor cursor = textCursor();
            // The new block takes over the current block format, and with it the line spacing.
            cursor.insertBlock();
            setTextCursor(cursor);
            ensureCursorVisible();
            event->accept();
            return;
        }
        if (modifiers == Qt::NoModifier) {
            // A held key sends once; its repeats are swallowed without adding a line.
            if (!event->isAutoRepeat())
                emit sendRequested();
            event->accept();
            return;
        }
    }
    // Other combinations, such as Shift+Enter, and Enter during a composition keep Qt's own
    // handling.
    QTextEdit::keyPressEvent(event);
}

void ReplyTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Recorded before the base class runs, because a commit changes the text inside that call and
    // the handlers of textChanged must already see the new preedit state.
    m_preedit = event->preeditString();
    QTextEdit::inputMethodEvent(event);
}

void ReplyTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        takeFocus();
        m_pressing = true;
        m_pressAt = event->position().toPoint();
        if (!m_holding && !composing())
            m_hold->start(kHold);
    }
    QTextEdit::mousePressEvent(event);
}

void ReplyTextView::mouseMoveEvent(QMouseEvent* event) {
    // Moving further than kHoldMovement means the user is selecting text. The timer then stays
    // stopped until the next press.
    if (m_pressing && m_hold->isActive() &&
        QLineF(m_pressAt, event->position().toPoint()).length() > kHoldMovement)
        m_hold->stop();
    QTextEdit::mouseMoveEvent(event);
}

void ReplyTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressing = false;
        m_hold->stop();
        endHold(false);
    }
    QTextEdit::mouseReleaseEvent(event);
}

// The state is checked again because a composition may have begun since the press. m_holding takes
// voiceStart's answer, so a refused start is not followed by voiceEnd.
void ReplyTextView::holdElapsed() {
    if (!m_pressing || m_holding || composing() || !m_voice)
        return;
    takeFocus();
    m_holding = m_voice->voiceStart();
}

void ReplyTextView::endHold(bool cancelled) {
    if (!m_holding)
        return;
    // Cleared before the callback, so that an event raised inside voiceEnd, such as hiding the
    // field, cannot end the hold twice.
    m_holding = false;
    if (m_voice)
        m_voice->voiceEnd(cancelled);
}

void ReplyTextView::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    fitHeight();
    // The flag is cleared as it is read, so a later show does not take the focus again.
    if (std::exchange(m_focusWhenShown, false))
        takeFocus();
}

// A hidden field may not get the mouse release, so the press is dropped here and a running
// dictation is cancelled.
void ReplyTextView::hideEvent(QHideEvent* event) {
    m_pressing = false;
    m_hold->stop();
    endHold(true);
    QTextEdit::hideEvent(event);
}

void ReplyTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width changes where lines wrap, and so the height.
    fitHeight();
}

bool ReplyTextView::canInsertFromMimeData(const QMimeData* source) const {
    if (!source)
        return false;
    const MimeDataClipboard offered(source);
    // Qt asks this for drags and for whether pasting is possible; a plain-text field would turn
    // down images by itself.
    if (!offered.fileUrls().isEmpty() || source->hasFormat(QStringLiteral("image/png")) ||
        source->hasFormat(QStringLiteral("image/tiff")))
        return true;
    return QTextEdit::canInsertFromMimeData(source);
}

// Files and images become attachments of the draft; anything else is pasted as text.
void ReplyTextView::insertFromMimeData(const QMimeData* source) {
    if (!source)
        return;
    // True means the store has taken charge of files or an image, even if it then refuses them, so
    // nothing is inserted as text.
    if (m_drafts && !m_threadID.isEmpty() &&
        m_drafts->pasteAttachments(m_threadID, MimeDataClipboard(source)))
        return;
    // A text the draft cannot hold is refused before the document copies and lays it out.
    if (m_drafts && !m_threadID.isEmpty()) {
        const qint64 bytes = PastedText::utf8Size(rawText()) -
                             PastedText::utf8Size(textCursor().selectedText()) +
                             PastedText::utf8Size(PastedText::of(source));
        // On refusal the field stays as it was, and the store's error says why.
        if (!m_drafts->admitsTextBytes(bytes))
            return;
    }
    QTextEdit::insertFromMimeData(source);
}

PromptTextView::PromptTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont f = font();
    f.setPointSizeF(14);
    setFont(f);
    document()->setDocumentMargin(4);
}

void PromptTextView::setText(const QString& text) {
    // Setting the same text again keeps the reader's scroll position and selection; a different
    // text starts at the top.
    if (withLineFeeds(document()->toRawText()) == text)
        return;
    setPlainText(text);
    verticalScrollBar()->setValue(0);
}
