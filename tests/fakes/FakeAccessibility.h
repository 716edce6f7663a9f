#pragma once

#include "platform/Accessibility.h"

#include <QHash>
#include <QMap>

#include <functional>

#include <memory>

// An accessibility tree held in memory: one focused element per process, whose text, selection and
// attributes a test sets and changes; reads are counted.
class FakeAccessibility final : public Accessibility {
public:
    struct Node final : AccessibleElement::Node {
        QString name;
        AccessibleRole role = AccessibleRole::Text;
        bool enabled = true;
        std::optional<QString> label;
        std::optional<QString> description;
        QMap<QString, QString> attributes;
        std::optional<QString> text = QString();
        qint64 caret = 0;
        bool utf16Offsets = false; // as Qt's bridge counts: UTF-16 units, not characters
        std::optional<std::pair<qint64, qint64>> selection;
        QList<std::shared_ptr<Node>> children;
        std::weak_ptr<Node> parent;

        QString key() const override { return name; }
    };

    std::shared_ptr<Node> add(const QString& name, std::shared_ptr<Node> parent = nullptr) {
        auto node = std::make_shared<Node>();
        node->name = name;
        if (parent) {
            node->parent = parent;
            parent->children << node;
        }
        m_nodes << node;
        return node;
    }
    // None: nothing of the process has the focus any more, and the element that had it stays the last seen
    // (as when another client grabs the keyboard).
    void focus(qint64 pid, std::shared_ptr<Node> node) {
        if (node)
            m_lastFocused[pid] = node;
        m_focused[pid] = std::move(node);
    }
    // What lastFocused reports for the process from now on (none: no focus change of it was seen).
    void lastSeen(qint64 pid, std::shared_ptr<Node> node) { m_lastFocused[pid] = std::move(node); }

    bool on = true;
    bool busOn = true;
    std::optional<bool> exposedValue = false;
    int textReads = 0;
    int exposedSets = 0;
    // Called at every text read, before it answers (a test changes the field here).
    std::function<void(Node&)> onRead;

    // How often something that would start a real bus asked for it (available, setting the switch).
    int busUses = 0;
    bool available() override {
        ++busUses;
        onDemand = false;
        return on;
    }
    // The session bus starts the accessibility bus when something asks for it (available, following the focus,
    // setting the switch); until then it reads as not running, and its switch unread.
    bool onDemand = false;
    bool running() override { return busOn && !onDemand; }
    int busReads = 0;
    QCoro::Task<AccessibilityBus> busState() override {
        ++busReads;
        co_return !busOn ? AccessibilityBus::Missing
        : onDemand       ? AccessibilityBus::OnDemand
                         : AccessibilityBus::Running;
    }
    bool watchingBus = false;
    void watchBus(bool watch) override { watchingBus = watch; }
    // The bus came or went: told while watched.
    void changeBus() {
        if (watchingBus)
            emit busChanged();
    }
    AccessibleElement focusedElement(qint64 pid) override {
        const auto it = m_focused.find(pid);
        return it == m_focused.end() || !*it ? AccessibleElement() : AccessibleElement(*it);
    }
    std::optional<AccessibleRole> role(const AccessibleElement& e) override {
        const Node* n = node(e);
        return n ? std::optional(n->role) : std::nullopt;
    }
    QString roleName(const AccessibleElement& e) override {
        const Node* n = node(e);
        if (!n)
            return {};
        switch (n->role) {
        case AccessibleRole::Entry:
            return QStringLiteral("entry");
        case AccessibleRole::Text:
            return QStringLiteral("text");
        case AccessibleRole::Terminal:
            return QStringLiteral("terminal");
        default:
            return QStringLiteral("other");
        }
    }
    std::optional<bool> enabled(const AccessibleElement& e) override {
        const Node* n = node(e);
        return n ? std::optional(n->enabled) : std::nullopt;
    }
    bool editable(const AccessibleElement& e) override { return node(e) != nullptr; }
    std::optional<QString> name(const AccessibleElement& e) override {
        const Node* n = node(e);
        return n ? n->label : std::nullopt;
    }
    std::optional<QString> description(const AccessibleElement& e) override {
        const Node* n = node(e);
        return n ? n->description : std::nullopt;
    }
    std::optional<QString> attribute(const AccessibleElement& e, const QString& key) override {
        const Node* n = node(e);
        if (!n || !n->attributes.contains(key))
            return std::nullopt;
        return n->attributes.value(key);
    }
    std::optional<AccessibleText> text(const AccessibleElement& e) override {
        Node* n = const_cast<Node*>(node(e));
        if (!n)
            return std::nullopt;
        ++textReads;
        if (onRead)
            onRead(*n);
        if (!n->text)
            return std::nullopt;
        AccessibleText t;
        t.text = *n->text;
        t.characters = n->utf16Offsets ? n->text->size() : n->text->toUcs4().size();
        t.caret = n->caret;
        t.selection = n->selection;
        return t;
    }
    AccessibleElement parent(const AccessibleElement& e) override {
        const Node* n = node(e);
        auto up = n ? n->parent.lock() : nullptr;
        return up ? AccessibleElement(up) : AccessibleElement();
    }
    QList<AccessibleElement> children(const AccessibleElement& e, int max) override {
        QList<AccessibleElement> out;
        if (const Node* n = node(e))
            for (const auto& child : n->children)
                if (out.size() < max)
                    out << AccessibleElement(child);
        return out;
    }
    std::optional<QString> documentUrl(const AccessibleElement&) override { return std::nullopt; }
    bool watchInsertions(bool) override { return true; }
    bool watchingFocus = false;
    bool watchFocus(bool value) override {
        // Following the focus starts the bus, as every use of it does.
        if (value)
            onDemand = false;
        watchingFocus = value;
        return true;
    }
    AccessibleElement lastFocused(qint64 pid) override {
        const auto it = m_lastFocused.find(pid);
        return !watchingFocus || it == m_lastFocused.end() || !*it ? AccessibleElement()
                                                                   : AccessibleElement(*it);
    }
    QCoro::Task<std::optional<bool>> exposed() override {
        co_return busOn && !onDemand ? exposedValue : std::nullopt;
    }
    // The desktop keeps its switch where it is whatever is set (no dconf to store it).
    bool switchStuck = false;
    // Called at every change of the switch asked for, before it is made (a test looks at the disk here, or has
    // an application put its fields on the bus).
    std::function<void(bool)> onSetExposed;
    QCoro::Task<bool> setExposed(bool value) override {
        ++busUses;
        ++exposedSets;
        onDemand = false;
        if (onSetExposed)
            onSetExposed(value);
        if (!busOn)
            co_return false;
        if (!switchStuck)
            exposedValue = value;
        co_return true;
    }
    QCoro::Task<std::optional<bool>> switchOn() override {
        ++busUses;
        ++exposedSets;
        onDemand = false;
        if (onSetExposed)
            onSetExposed(true);
        if (!busOn)
            co_return std::nullopt;
        const std::optional<bool> before = exposedValue;
        if (!switchStuck)
            exposedValue = true;
        co_return before;
    }
    bool setExposedNow(bool value) override {
        ++exposedSets;
        if (onSetExposed)
            onSetExposed(value);
        if (!busOn)
            return false;
        if (!switchStuck)
            exposedValue = value;
        return true;
    }
    void insert(std::shared_ptr<Node> n) { emit textInserted(AccessibleElement(std::move(n))); }

private:
    static const Node* node(const AccessibleElement& e) { return dynamic_cast<const Node*>(e.node()); }
    QList<std::shared_ptr<Node>> m_nodes;
    QHash<qint64, std::shared_ptr<Node>> m_focused;
    QHash<qint64, std::shared_ptr<Node>> m_lastFocused;
};
