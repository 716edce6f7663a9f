/*
 * Turns Markdown into a sequence of styled text runs, each reported with the chain of blocks
 * around it. parse() builds a cmark tree, refuses one that nests too deeply and feeds the
 * iterator's events to a Walker. The Walker tracks open blocks on a stack and open inline styles
 * in counters, while push() gathers text and flush() hands the finished run to the visitor. Every
 * block border flushes before the stack changes, so a run is reported with the blocks it was
 * written in.
 */
#include "content/MarkdownRuns.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QMutex>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

QString plainText(const ReplyText& text) {
    QString out;
    for (const ReplyRun& run : text)
        out += run.text;
    return out;
}

void appendRun(ReplyText& text, const ReplyRun& run) {
    if (!text.isEmpty()) {
        ReplyRun& last = text.last();
        // Runs join only when style, link and image all agree: "a" and "b" in the same style
        // become a single run "ab".
        if (last.style == run.style && last.link == run.link && last.image == run.image) {
            last.text += run.text;
            return;
        }
    }
    text.append(run);
}

namespace MarkdownRuns {

namespace {

using Kind = Component::Kind;

// Freeing the document node frees its whole tree, so node pointers are valid only while the
// Document lives.
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using Document = std::unique_ptr<cmark_node, NodeDeleter>;

Document parseDocument(const QByteArray& utf8) {
    // Registration must come before the lookup by name below, which finds nothing for an
    // unregistered extension.
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    // cmark-gfm adds the extensions' special characters to a process-wide table while it parses inlines and
    // takes them out again afterwards: two parses at once lose strikethrough, autolinks and tables.
    static QMutex parsing;
    const QMutexLocker lock(&parsing);
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    if (!parser)
        return nullptr;
    for (const char* name : {"table", "strikethrough", "autolink"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    // Inlines are parsed in this call, not while feeding, so the lock has to be held across it.
    // The tree does not belong to the parser, which can be freed next.
    Document document(cmark_parser_finish(parser));
    cmark_parser_free(parser);
    return document;
}

// The class of a node is encoded in its type bits, so this also sorts the block types that
// extensions register at run time.
bool isBlock(cmark_node* node) {
    return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

// Blocks that hold a literal and no children: the iterator enters them and never exits.
bool isLeafBlock(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK ||
           type == CMARK_NODE_THEMATIC_BREAK;
}

// Extension nodes get their type numbers at registration, so they are recognised by name instead
// of by a constant.
bool typeIs(cmark_node* node, const char* name) {
    const char* type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, name) == 0;
}

// Nesting of block containers; a leaf block or inline content adds nothing. Only blocks are visited (a block
// holds blocks or inlines, never both), so the inline content of a long text is not walked twice.
bool withinDepth(cmark_node* document) {
    // An explicit stack replaces recursion, so deeply nested input cannot exhaust the call stack.
    // The document has depth 0 and paragraphs count too: "> > text" makes quote 1, quote 2 and
    // paragraph 3.
    std::vector<std::pair<cmark_node*, int>> pending{{document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        cmark_node* child = cmark_node_first_child(node);
        if (!child || !isBlock(child))
            continue;
        for (; child; child = cmark_node_next(child)) {
            if (!isBlock(child) || isLeafBlock(child))
                continue;
            if (depth + 1 > kMaxBlockDepth)
                return false;
            pending.emplace_back(child, depth + 1);
        }
    }
    return true;
}

QString literal(cmark_node* node) {
    return QString::fromUtf8(cmark_node_get_literal(node));
}

// The alignment the table's delimiter row gives the cell's column.
Component::Align cellAlignment(cmark_node* cell, int column) {
    cmark_node* row = cmark_node_parent(cell);
    cmark_node* table = row ? cmark_node_parent(row) : nullptr;
    // The column bound also protects the array read below, which has one entry per table column.
    if (!table || !typeIs(table, "table") || column >= cmark_gfm_extensions_get_table_columns(table))
        return Component::Align::None;
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
    switch (alignments ? alignments[column] : 0) {
    case 'l':
        return Component::Align::Left;
    case 'c':
        return Component::Align::Center;
    case 'r':
        return Component::Align::Right;
    default:
        return Component::Align::None;
    }
}

QString url(cmark_node* node) {
    return QString::fromUtf8(cmark_node_get_url(node));
}

// Tells a fenced block from an indented one; the call also writes three details, which need
// somewhere to go although they are not used.
bool fenced(cmark_node* code) {
    int length = 0;
    int offset = 0;
    char character = 0;
    return cmark_node_get_fenced(code, &length, &offset, &character) != 0;
}

// One walk over a parsed document: the block stack, the inline attributes, and the run being gathered.
class Walker {
public:
    explicit Walker(const std::function<bool(const Run&)>& visit) : m_visit(visit) {}

    // False once visit asked to stop.
    bool step(cmark_event_type event, cmark_node* node);

private:
    void enterBlock(cmark_node* node);
    void exitBlock();
    void leafBlock(cmark_node* node);
    void inlineNode(cmark_event_type event, cmark_node* node);
    void push(const QString& text, unsigned extraStyle = 0);
    void flush();

    // Held by reference: the function must outlive the walker.
    const std::function<bool(const Run&)>& m_visit;
    QList<Component> m_stack;     // outermost first; reversed for each run
    std::vector<int> m_children;  // per stack entry: list items, table rows or cells seen so far
    QList<Component> m_innermost; // the stack of the pending run, innermost first
    // Identities rise in document order, so two neighbouring paragraphs of equal kind can still be
    // told apart.
    int m_nextIdentity = 1;
    // Counters, not flags, because a style can be nested in itself: leaving the inner emphasis
    // must not end the outer one.
    int m_emphasis = 0;
    int m_strong = 0;
    int m_strike = 0;
    // Stacks of open targets; a run takes the innermost of each, so an image inside a link carries
    // both.
    QStringList m_links;
    QStringList m_images;
    std::optional<ReplyRun> m_pending;
    bool m_stopped = false;
};

void Walker::enterBlock(cmark_node* node) {
    // Text gathered so far belongs to the parent's chain and must go out before this block joins
    // the stack.
    flush();
    Component component{Kind::Paragraph, m_nextIdentity++, 0};
    // Points into m_children, so it may be used only before the push_back at the end, which can
    // move the elements.
    int* parentCount = m_children.empty() ? nullptr : &m_children.back();
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_BLOCK_QUOTE:
        component.kind = Kind::BlockQuote;
        break;
    case CMARK_NODE_LIST:
        component.kind =
            cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? Kind::OrderedList : Kind::UnorderedList;
        break;
    case CMARK_NODE_ITEM:
        component.kind = Kind::ListItem;
        // Items count from 1, by position in the list and not by the number written: the third
        // item gets 3.
        component.value = parentCount ? ++*parentCount : 1;
        break;
    case CMARK_NODE_HEADING:
        component.kind = Kind::Heading;
        component.value = cmark_node_get_heading_level(node);
        break;
    case CMARK_NODE_PARAGRAPH:
        break;
    default:
        if (typeIs(node, "table")) {
            component.kind = Kind::Table;
            component.value = cmark_gfm_extensions_get_table_columns(node);
        } else if (typeIs(node, "table_header") || typeIs(node, "table_row")) {
            // Rows and cells count from 0. The header row takes 0, so the first body row gets 1.
            const int index = parentCount ? (*parentCount)++ : 0;
            component.kind = typeIs(node, "table_header") ? Kind::TableHeaderRow : Kind::TableRow;
            component.value = index;
        } else if (typeIs(node, "table_cell")) {
            component.kind = Kind::TableCell;
            component.value = parentCount ? (*parentCount)++ : 0;
            component.align = cellAlignment(node, component.value);
        }
        break;
    }
    // m_stack and m_children grow and shrink together; the new entry's count starts at 0 for its
    // own children.
    m_stack.append(component);
    m_children.push_back(0);
}

void Walker::exitBlock() {
    flush();
    if (!m_stack.isEmpty()) {
        m_stack.removeLast();
        m_children.pop_back();
    }
}

// The iterator gives a leaf block one event, so it is opened and closed here. exitBlock() flushes
// the text while the block is still on the stack.
void Walker::leafBlock(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    Component component{Kind::ThematicBreak, 0, 0};
    if (type == CMARK_NODE_CODE_BLOCK)
        component.kind = Kind::CodeBlock;
    else if (type == CMARK_NODE_HTML_BLOCK)
        component.kind = Kind::HtmlBlock;
    flush();
    component.identity = m_nextIdentity++;
    m_stack.append(component);
    m_children.push_back(0);
    // A thematic break or an empty code block yields no run; it only uses up an identity.
    if (component.kind != Kind::ThematicBreak) {
        QString text = literal(node);
        // The line feed that ends the last line belongs to the fence or the block's end, not to its text.
        if (text.endsWith(u'\n'))
            text.chop(1);
        if (!text.isEmpty())
            push(text);
    }
    exitBlock();
}

void Walker::inlineNode(cmark_event_type event, cmark_node* node) {
    const bool enter = event == CMARK_EVENT_ENTER;
    // Containers such as emphasis get an enter and an exit event, which cancel out. Text, code and
    // breaks get only the enter event.
    const int delta = enter ? 1 : -1;
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_HTML_INLINE:
        push(literal(node));
        return;
    case CMARK_NODE_CODE:
        push(literal(node), ReplyRun::InlineCode);
        return;
    case CMARK_NODE_SOFTBREAK:
        push(QStringLiteral(" "));
        return;
    case CMARK_NODE_LINEBREAK:
        push(QStringLiteral("\n"));
        return;
    case CMARK_NODE_EMPH:
        m_emphasis += delta;
        return;
    case CMARK_NODE_STRONG:
        m_strong += delta;
        return;
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE: {
        QStringList& targets = cmark_node_get_type(node) == CMARK_NODE_LINK ? m_links : m_images;
        if (enter) {
            targets.append(url(node));
            // A link or image without content has no text node to carry its target, so an empty
            // run is pushed: "[](x)" still reports the link x.
            if (!cmark_node_first_child(node))
                push(QString());
        } else if (!targets.isEmpty()) {
            targets.removeLast();
        }
        return;
    }
    // Other inline containers add no style, but the walk still visits their children.
    default:
        if (typeIs(node, "strikethrough"))
            m_strike += delta;
        return;
    }
}

void Walker::push(const QString& text, unsigned extraStyle) {
    ReplyRun run;
    run.text = text;
    // The open styles combine with the run's own: code inside strong text gets both Strong and
    // InlineCode.
    run.style = extraStyle | (m_emphasis > 0 ? ReplyRun::Emphasis : 0u) |
                (m_strong > 0 ? ReplyRun::Strong : 0u) | (m_strike > 0 ? ReplyRun::Strikethrough : 0u);
    run.link = m_links.isEmpty() ? QString() : m_links.last();
    run.image = m_images.isEmpty() ? QString() : m_images.last();
    // cmark splits a paragraph into many text nodes; merging makes "a", a soft break and "b" one
    // run, "a b".
    if (m_pending && m_pending->style == run.style && m_pending->link == run.link &&
        m_pending->image == run.image) {
        m_pending->text += run.text;
        return;
    }
    flush();
    m_pending = std::move(run);
}

void Walker::flush() {
    // Once the visitor has asked to stop, later text is dropped, so it is not called again while
    // the current step finishes.
    if (!m_pending || m_stopped) {
        m_pending.reset();
        return;
    }
    m_innermost.clear();
    // With a quote holding a list, the stack is quote, list, item, paragraph; the run gets
    // paragraph, item, list, quote.
    for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it)
        m_innermost.append(*it);
    const ReplyRun pending = std::move(*m_pending);
    m_pending.reset();
    const Run run{pending, m_innermost};
    m_stopped = !m_visit(run);
}

bool Walker::step(cmark_event_type event, cmark_node* node) {
    if (isBlock(node)) {
        // The document node never enters the stack, so a top-level block is the last component of
        // its runs.
        if (cmark_node_get_type(node) == CMARK_NODE_DOCUMENT) {
            if (event == CMARK_EVENT_EXIT)
                flush();
        } else if (isLeafBlock(node)) {
            leafBlock(node);
        } else if (event == CMARK_EVENT_ENTER) {
            enterBlock(node);
        } else {
            exitBlock();
        }
    } else {
        inlineNode(event, node);
    }
    return !m_stopped;
}

} // namespace

// False means that the parser could not be made or the nesting is too deep, and then nothing was
// visited and lastOpen was left as it was. A stop asked for by the visitor still returns true.
bool parse(const QString& markdown, const std::function<bool(const Run&)>& visit, bool* lastOpen) {
    const Document document = parseDocument(markdown.toUtf8());
    if (!document || !withinDepth(document.get()))
        return false;
    // Settled before the walk, so an early stop does not affect it. Only the last top-level block
    // counts: a fenced code block or HTML gives true, while a paragraph, indented code or a fence
    // inside a list gives false.
    if (lastOpen) {
        cmark_node* last = cmark_node_last_child(document.get());
        const cmark_node_type type = last ? cmark_node_get_type(last) : CMARK_NODE_NONE;
        *lastOpen = type == CMARK_NODE_HTML_BLOCK || (type == CMARK_NODE_CODE_BLOCK && fenced(last));
    }
    Walker walker(visit);
    cmark_iter* iter = cmark_iter_new(document.get());
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (!walker.step(event, cmark_iter_get_node(iter)))
            break;
    }
    // Reached after a full walk and an early stop alike, and before the document that the iterator
    // points into is freed.
    cmark_iter_free(iter);
    return true;
}

} // namespace MarkdownRuns
