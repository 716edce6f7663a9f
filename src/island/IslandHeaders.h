#pragma once

#include "island/IslandWidgets.h"

#include <QPointer>
#include <QWidget>

class IslandViewContext;
class OctopusView;
class QLabel;
class QPainterPath;
class QRectF;
class SymbolView;

// The gear on both headers: quick settings, or the update when one was found (a right click still opens
// quick settings).
class QuickSettingsEntry : public AccessibleButton {
    Q_OBJECT
public:
    QuickSettingsEntry(IslandViewContext& context, qreal minimumHeight, QWidget* parent = nullptr);

    SymbolView* symbolView() const { return m_symbol; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void render();
    void activate();

    IslandViewContext& m_context;
    SymbolView* m_symbol;
};

// The island's outline when it hangs from the screen's top edge: square on top, round below.
QPainterPath hangingCapsulePath(const QRectF& area);

// The island mode's black capsule under the top edge: quick settings and the quota on the left, the mascot
// with the task count and the pin on the right (IslandScreenGeometry::kCapsuleWidth wide in all).
class IslandCapsule : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeftWidth = 100;
    static constexpr int kTasksWidth = 174;
    static constexpr int kPinWidth = 32;

    // Its parts go by these object names: the quota button with its text, the tasks button with the mascot,
    // the mascot's unread dot and the count, and the pin.
    static constexpr char kQuotaName[] = "capsule-quota";
    static constexpr char kQuotaTextName[] = "capsule-quota-text";
    static constexpr char kTasksName[] = "capsule-tasks";
    static constexpr char kMascotName[] = "capsule-mascot";
    static constexpr char kUnreadDotName[] = "capsule-unread-dot";
    static constexpr char kCountName[] = "capsule-count";
    static constexpr char kPinName[] = "capsule-pin";

    // accessibilityHidden: a visual copy only (the panel window's), its controls not offered again.
    IslandCapsule(IslandViewContext& context, bool accessibilityHidden, QWidget* parent = nullptr);

    bool accessibilityHidden() const { return m_hidden; }
    // The mascot's side for a capsule of this height: min(max(height − 4, 0), 24).
    static int mascotSide(double height);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    IslandViewContext& m_context;
    bool m_hidden;
    QuickSettingsEntry* m_entry;
    AccessibleButton* m_quota;
    QLabel* m_quotaText;
    AccessibleButton* m_tasks;
    OctopusView* m_mascot;
    QWidget* m_dot;
    FittedLabel* m_count;
    AccessibleButton* m_pin;
    SymbolView* m_pinSymbol;
};

// The floating mode's glass bar: the grip, quick settings, the quota, the mascot with the task count and the
// pin; its outer 4 points and the grip drag the island.
class FloatingHeaderView : public QWidget {
    Q_OBJECT
public:
    // Its parts go by these object names: the bar with its buttons (hidden while the voice panel, made then,
    // takes its place), the quota button with its figure over its label, the tasks button with the mascot and
    // the count, and the pin.
    static constexpr char kBarName[] = "floating-bar";
    static constexpr char kQuotaName[] = "floating-quota";
    static constexpr char kQuotaTextName[] = "floating-quota-text";
    static constexpr char kQuotaLabelName[] = "floating-quota-label";
    static constexpr char kTasksName[] = "floating-tasks";
    static constexpr char kMascotName[] = "floating-mascot";
    static constexpr char kCountName[] = "floating-count";
    static constexpr char kPinName[] = "floating-pin";

    explicit FloatingHeaderView(IslandViewContext& context, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    void showVoice(bool shown);

    IslandViewContext& m_context;
    QWidget* m_surface;
    QWidget* m_bar;
    QWidget* m_margins;
    QPointer<QWidget> m_voicePanel;
    QWidget* m_voiceMargins = nullptr;
    QuickSettingsEntry* m_entry;
    AccessibleButton* m_quota;
    QLabel* m_quotaText;
    QLabel* m_quotaLabel;
    AccessibleButton* m_tasks;
    OctopusView* m_mascot;
    FittedLabel* m_count;
    AccessibleButton* m_pin;
    SymbolView* m_pinSymbol;
};
