// The island's views on the offscreen platform over a real observer, panel state, draft store and session
// labels: the headers, quick settings, the quota page, the content switch, task rows, followed-topic rows,
// the rail and the rename editor.

#include "ViewFixture.h"

#include "fakes/FakeDesktopFocus.h"
#include "fakes/FakeTrayProbe.h"
#include "platform/TrayColorsNotifier.h"
#include "ui/TrayMonitor.h"
#include "ui/TrayVisibilityView.h"

#include "codex/CodexSettings.h"
#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "island/ExpandedContent.h"
#include "island/IslandHeaders.h"
#include "island/MarluneIslandView.h"
#include "island/QuickSettingsView.h"
#include "island/QuotaDetailView.h"
#include "island/TaskRow.h"
#include "island/TopicRail.h"
#include "reply/TaskHeaderWidgets.h"
#include "ui/AccessibleButton.h"
#include "ui/BusyIndicator.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/OctopusView.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

bool shown(const QWidget* widget) {
    return widget && !widget->isHidden();
}

QString accessibleValue(QWidget* widget) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    return a ? a->text(QAccessible::Value) : QString();
}

QJsonArray windows(QList<QJsonObject> list) {
    QJsonArray array;
    for (const QJsonObject& w : list)
        array.append(w);
    return array;
}

// A read time as the quota page's source line names it.
QString timeOf(double seconds) {
    return L10n::date(QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000)), L10n::DateStyle::None,
                      L10n::DateStyle::Short);
}

} // namespace

class TestIslandViews : public ObserverTestCase {
    Q_OBJECT
private slots:
    void initTestCase() {
        ObserverTestCase::initTestCase();
        // Reads and renames go to the fake bridge; the rename echoes its input.
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}}});
    }

    // Without quota data both headers show "—"; the capsule's value is "— 额度"; only the weekly window
    // shows its label.
    void headersShowTheQuota() {
        ViewFixture f("quota-headers");
        IslandViewContext& context = f.make();
        // On screen, with the user there: figures past their age are no longer shown.
        f.codex().quotaFreshness().setShown(true);
        IslandCapsule capsule(context, false);
        FloatingHeaderView floating(context);
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("— 额度"));
        QCOMPARE(testsupport::named<QLabel>(floating, FloatingHeaderView::kQuotaTextName)->text(),
                 QStringLiteral("—"));
        QCOMPARE(testsupport::named<QLabel>(floating, FloatingHeaderView::kQuotaLabelName)->text(),
                 QStringLiteral("额度"));

        f.feed(snapshotWith(m_t0, {}, windows({windowJson(61.5, 10080, m_t0 + 3600)})));
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("62% 每周"));
        QCOMPARE(testsupport::named<QLabel>(floating, FloatingHeaderView::kQuotaLabelName)->text(),
                 QStringLiteral("每周"));
        QCOMPARE(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)->accessibleName(),
                 QStringLiteral("展开 Codex 额度"));
        QCOMPARE(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kTasksName)->accessibleName(),
                 QStringLiteral("展开 Codex 任务"));
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kTasksName)),
                 f.codex().workingCountText());

        // Lapsed while nothing changed, the same figures read anew show in both headers as they arrive.
        m_clock->advance(150);
        SnapshotFixture kept =
            snapshotWith(m_clock->now(), {}, windows({windowJson(61.5, 10080, m_t0 + 3600)}));
        kept.limitsObservedAt = m_t0;
        f.feed(kept);
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("— 额度"));
        QCOMPARE(testsupport::named<QLabel>(floating, FloatingHeaderView::kQuotaTextName)->text(),
                 QStringLiteral("—"));
        f.feed(snapshotWith(m_clock->now(), {}, windows({windowJson(61.5, 10080, m_t0 + 3600)})));
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("62% 每周"));
        QCOMPARE(testsupport::named<QLabel>(floating, FloatingHeaderView::kQuotaTextName)->text(),
                 QStringLiteral("62%"));
    }

    void capsuleQuotaColours_data() {
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("color");
        QTest::newRow("0 is red") << 0.0 << int(SystemColor::Red);
        QTest::newRow("19.9 is yellow") << 19.9 << int(SystemColor::Yellow);
        QTest::newRow("20 is green") << 20.0 << int(SystemColor::Green);
    }
    void capsuleQuotaColours() {
        QFETCH(double, percent);
        QFETCH(int, color);
        ViewFixture f("quota-colours");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {}, windows({windowJson(percent, 300, m_t0 + 3600)})));
        IslandCapsule capsule(context, false);
        auto* text = testsupport::named<QLabel>(capsule, IslandCapsule::kQuotaTextName);
        QCOMPARE(text->palette().color(QPalette::WindowText),
                 systemColor(SystemColor(color), ColorScheme::Dark));
    }

    void capsuleMascotAndMarks() {
        ViewFixture f("mascot");
        IslandViewContext& context = f.make();
        IslandCapsule capsule(context, false);
        FloatingHeaderView floating(context);
        for (const auto& [height, side] : {std::pair{32.0, 24}, {20.0, 16}, {4.0, 0}}) {
            f.panel->setTopBandHeight(height);
            QCOMPARE(IslandCapsule::mascotSide(height), side);
            QCOMPARE(testsupport::named<OctopusView>(capsule, IslandCapsule::kMascotName)->width(), side);
            QCOMPARE(capsule.height(), int(height));
        }
        f.panel->setGreeting(true);
        QCOMPARE(testsupport::named<OctopusView>(capsule, IslandCapsule::kMascotName)->mood(),
                 OctopusMood::Greeting);
        QCOMPARE(testsupport::named<OctopusView>(floating, FloatingHeaderView::kMascotName)->mood(),
                 OctopusMood::Idle);
        f.panel->setGreeting(false);
        // The focused task's mood: a working thread.
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working")}));
        QCOMPARE(testsupport::named<OctopusView>(capsule, IslandCapsule::kMascotName)->mood(),
                 OctopusMood::Working);

        QVERIFY(!shown(testsupport::named<QWidget>(capsule, IslandCapsule::kUnreadDotName)));
        QVERIFY(!testsupport::named<AccessibleButton>(capsule, IslandCapsule::kPinName)->toolTip().isEmpty());
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kPinName)),
                 QStringLiteral("关闭"));
        testsupport::named<AccessibleButton>(capsule, IslandCapsule::kPinName)->click();
        QVERIFY(Setting::pinExpandedPanel.value(f.defaults()));
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kPinName)),
                 QStringLiteral("开启"));
        QCOMPARE(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kPinName)->toolTip(),
                 QStringLiteral("取消固定，点击外部收起"));
        QCOMPARE(
            accessibleValue(testsupport::named<AccessibleButton>(floating, FloatingHeaderView::kPinName)),
            QStringLiteral("开启"));
    }

    // A finished turn after the baseline raises a ready reminder: the capsule shows the dot, the floating
    // header none.
    void readyReminderDot() {
        ViewFixture f("dot");
        IslandViewContext& context = f.make();
        IslandCapsule capsule(context, false);
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"turnId", "t1"}, {"eventAt", m_t0}})}));
        m_clock->advance(5);
        f.feed(snapshotWith(m_t0 + 5,
                            {taskJson(ids::A, "finished", {{"turnId", "t1"}, {"eventAt", m_t0 + 5}})}));
        QVERIFY(!f.codex().completions().readyCompletions().isEmpty());
        QVERIFY(shown(testsupport::named<QWidget>(capsule, IslandCapsule::kUnreadDotName)));
    }

    // A task starts while a finished one's result is unread, then stops. With an owner the capsule counts it
    // running, the reminder stays pending with its dot, and the count names the reminder again once nothing
    // runs. Without one no state is confirmed (each carries a syncState, and Codex's own read of a turn running
    // elsewhere calls it interrupted): the running task is one of unknown state, which the count line ranks
    // below an unread result as with nothing running. An unconfirmed finish announces no reminder; one announced
    // before the owner went stays pending, without its dot until a finish is confirmed again.
    void capsuleWhileAResultIsUnread_data() {
        QTest::addColumn<QList<bool>>("owner"); // at each step: before the task starts, while it runs, after
        QTest::addColumn<QStringList>("counts");
        QTest::addColumn<QList<int>>("pending");
        QTest::addColumn<QList<bool>>("dot");
        const QString reminder = QStringLiteral("1 个完成提醒");
        QTest::newRow("with an owner")
            << QList<bool>{true, true, true} << QStringList{reminder, "1 个任务进行中", reminder}
            << QList<int>{1, 1, 1} << QList<bool>{true, true, true};
        QTest::newRow("without an owner")
            << QList<bool>{false, false, false} << QStringList{reminder, reminder, reminder}
            << QList<int>{0, 0, 0} << QList<bool>{false, false, false};
        QTest::newRow("the owner gone after the finish")
            << QList<bool>{true, false, false} << QStringList{reminder, reminder, reminder}
            << QList<int>{1, 1, 1} << QList<bool>{true, false, false};
    }
    void capsuleWhileAResultIsUnread() {
        QFETCH(QList<bool>, owner);
        QFETCH(QStringList, counts);
        QFETCH(QList<int>, pending);
        QFETCH(QList<bool>, dot);
        ViewFixture f("unread-then-running");
        IslandViewContext& context = f.make();
        IslandCapsule capsule(context, false);
        const auto thread = [](const QString& id, const QString& state, const QString& turn, double at,
                               bool confirmed) {
            QJsonObject fields{{"turnId", turn}, {"lastState", state}, {"eventAt", at}};
            if (!confirmed)
                fields.insert("syncState", "stored");
            return taskJson(id, state, fields);
        };
        const double finishedAt = m_t0 + 5;
        const double startedAt = m_t0 + 10;
        for (int step = 0; step < 3; ++step) {
            m_clock->advance(5);
            QList<QJsonObject> threads{thread(ids::A, "finished", "a1", finishedAt, owner.at(step))};
            if (step == 1)
                threads << thread(ids::B, owner.at(step) ? "working" : "interrupted", "b1", startedAt,
                                  owner.at(step));
            if (step == 2)
                threads << thread(ids::B, "interrupted", "b1", startedAt + 5, owner.at(step));
            f.feed(snapshotWith(m_clock->now(), threads));
            QCOMPARE(
                accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kTasksName)),
                counts.at(step));
            QCOMPARE(f.codex().completions().pendingCompletions().size(), pending.at(step));
            QCOMPARE(shown(testsupport::named<QWidget>(capsule, IslandCapsule::kUnreadDotName)),
                     dot.at(step));
        }
    }

    void quickSettingsEntry() {
        ViewFixture f("entry");
        IslandViewContext& context = f.make();
        QuickSettingsEntry entry(context, 32);
        QCOMPARE(entry.objectName(), QStringLiteral("quick-settings-entry"));
        QCOMPARE(entry.accessibleName(), QStringLiteral("快捷设置"));
        entry.click();
        QVERIFY(f.panel->expanded() && f.panel->quickSettingsExpanded());
        entry.click();
        QVERIFY(!f.panel->expanded());
        // An update the framework cannot check: quick settings open instead.
        f.updates.set(QStringLiteral("2.0"), false, false);
        QCOMPARE(entry.accessibleName(), QStringLiteral("查看更新"));
        QCOMPARE(entry.symbolView()->symbol(), QStringLiteral("arrow-down-circle-fill"));
        entry.click();
        QVERIFY(f.panel->expanded() && f.panel->quickSettingsExpanded());
        QCOMPARE(f.updates.checks, 0);
        f.updates.set(QStringLiteral("2.0"), false, true);
        entry.click();
        QCOMPARE(f.updates.checks, 1);
    }

    void quickSettingsPage() {
        ViewFixture f("quick");
        IslandViewContext& context = f.make();
        f.panel->showQuickSettings();
        QuickSettingsView page(context);
        QVERIFY(page.findChild<QWidget*>("quick-window-mode"));
        QVERIFY(page.findChild<AccessibleButton*>("quick-record-voice"));
        QVERIFY(page.findChild<AccessibleButton*>("quick-more-settings"));

        // Update button titles and enablement.
        QCOMPARE(testsupport::named<AccessibleButton>(page, "quick-update")->accessibleName(),
                 QStringLiteral("检查更新"));
        QVERIFY(!testsupport::named<AccessibleButton>(page, "quick-update")->isEnabled());
        f.updates.set(QStringLiteral("2.0"), true, false);
        QCOMPARE(testsupport::named<AccessibleButton>(page, "quick-update")->accessibleName(),
                 QStringLiteral("更新并重新打开"));
        QCOMPARE(testsupport::named<AccessibleButton>(page, "quick-update")->toolTip(),
                 QStringLiteral("安装并重启"));
        QVERIFY(testsupport::named<AccessibleButton>(page, "quick-update")->isEnabled());
        testsupport::named<AccessibleButton>(page, "quick-update")->click();
        QCOMPARE(f.updates.checks, 1);
        QCOMPARE(testsupport::named<QLabel>(page, "quick-version")->text(),
                 QStringLiteral("Marlune 1.4 (212)"));

        // The hint follows "voiceToggle" at once.
        QCOMPARE(testsupport::named<QLabel>(page, "quick-hint")->text(),
                 QStringLiteral("按住 Right Ctrl 说话，松开结束"));
        Setting::voiceToggle.set(true, f.defaults());
        QCOMPARE(testsupport::named<QLabel>(page, "quick-hint")->text(),
                 QStringLiteral("按 Right Ctrl 开始说话，再按一次结束"));

        // Dictation: start, end while recording, disabled while transcribing with the status line.
        QCOMPARE(testsupport::named<AccessibleButton>(page, "quick-record-voice")->accessibleName(),
                 QStringLiteral("开始录音"));
        QVERIFY(!shown(testsupport::named<QLabel>(page, "quick-dictation-message")));
        testsupport::named<AccessibleButton>(page, "quick-record-voice")->click();
        QCOMPARE(f.voice.begun, 1);
        f.voice.setPhase(VoicePhase::Recording);
        QCOMPARE(testsupport::named<AccessibleButton>(page, "quick-record-voice")->accessibleName(),
                 QStringLiteral("结束录音"));
        testsupport::named<AccessibleButton>(page, "quick-record-voice")->click();
        QCOMPARE(f.voice.finished, 1);
        f.voice.setMessage(LocalizedText::fromRaw(QStringLiteral("正在转写…")));
        f.voice.setPhase(VoicePhase::Transcribing);
        QVERIFY(!testsupport::named<AccessibleButton>(page, "quick-record-voice")->isEnabled());
        QVERIFY(shown(testsupport::named<QLabel>(page, "quick-dictation-message")));
        QCOMPARE(testsupport::named<QLabel>(page, "quick-dictation-message")->text(),
                 QStringLiteral("正在转写…"));
        f.voice.setPhase(VoicePhase::Result);
        QVERIFY(testsupport::named<AccessibleButton>(page, "quick-record-voice")->isEnabled());
        QVERIFY(!shown(testsupport::named<QLabel>(page, "quick-dictation-message")));
        testsupport::named<AccessibleButton>(page, "quick-record-voice")->click();
        QCOMPARE(f.voice.begun, 2);

        // Window mode only stores; the page stays.
        testsupport::named<QAbstractButton>(page, "quick-mode-floating")->click();
        QCOMPARE(Setting::windowMode.value(f.defaults()), QStringLiteral("floating"));
        QVERIFY(f.panel->quickSettingsExpanded());
        // "更多设置" opens the settings window and closes the panel, which would lie over it.
        f.panel->setExpanded(true);
        testsupport::named<AccessibleButton>(page, "quick-more-settings")->click();
        QCOMPARE(f.settingsWindow.opened, 1);
        QVERIFY(!f.panel->expanded());
        f.panel->setExpanded(true);
        testsupport::named<AccessibleButton>(page, "quick-settings-close")->click();
        QVERIFY(!f.panel->expanded());
    }

    // The window-mode pair shows the chosen mode as the one that stands out, in the dark too; the dividers
    // keep showing after a live switch from dark to light.
    void quickSettingsInEitherScheme() {
        ViewFixture f("quick-schemes");
        IslandViewContext& context = f.make();
        QuickSettingsView page(context);
        page.resize(320, page.sizeHint().height());
        page.setAutoFillBackground(true);
        page.show();
        const auto restore = qScopeGuard([] { MarluneAppearance::apply(QStringLiteral("system")); });
        const auto pixel = [&page](const QImage& shot, QWidget* widget, QPoint point) {
            return shot.pixelColor(widget->mapTo(&page, point) * shot.devicePixelRatio());
        };
        MarluneAppearance::apply(QStringLiteral("dark"));
        QTRY_COMPARE(colorSchemeOf(&page), ColorScheme::Dark);
        QVERIFY(testsupport::named<QAbstractButton>(page, "quick-mode-island")->isChecked());
        QImage shot = page.grab().toImage();
        const QColor chosen =
            pixel(shot, testsupport::named<QAbstractButton>(page, "quick-mode-island"),
                  QPoint(5, testsupport::named<QAbstractButton>(page, "quick-mode-island")->height() / 2));
        const QColor other =
            pixel(shot, testsupport::named<QAbstractButton>(page, "quick-mode-floating"),
                  QPoint(5, testsupport::named<QAbstractButton>(page, "quick-mode-floating")->height() / 2));
        QVERIFY2(chosen.lightness() > other.lightness() + 10,
                 qPrintable(QStringLiteral("chosen %1, other %2").arg(chosen.name(), other.name())));

        MarluneAppearance::apply(QStringLiteral("light"));
        QTRY_COMPARE(colorSchemeOf(&page), ColorScheme::Light);
        shot = page.grab().toImage();
        const QList<QWidget*> dividers = page.findChildren<QWidget*>(QStringLiteral("quick-divider"));
        QCOMPARE(dividers.size(), 2);
        for (QWidget* divider : dividers) {
            const QColor line = pixel(shot, divider, QPoint(divider->width() / 2, 0));
            const QColor around = pixel(shot, divider, QPoint(divider->width() / 2, -3));
            QVERIFY2(around.lightness() - line.lightness() > 10,
                     qPrintable(QStringLiteral("line %1 on %2").arg(line.name(), around.name())));
        }
    }

    void usageFoldOut() {
        ViewFixture f("usage");
        IslandViewContext& context = f.make();
        QuickSettingsView page(context);
        QVERIFY(!testsupport::named<SettingsDisclosure>(page, "quick-usage")->isExpanded());
        QVERIFY(!shown(testsupport::named<QLabel>(page, "quick-usage-task")));
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "finished",
                                            {{"name", "Build"},
                                             {"eventAt", m_t0},
                                             {"localLastTurnUsage", QJsonObject{{"input_tokens", 1200},
                                                                                {"output_tokens", 34},
                                                                                {"total_tokens", 1234}}}})}));
        QCOMPARE(testsupport::named<QLabel>(page, "quick-week")->text(),
                 QStringLiteral("1 个会话有结果记录"));
        QVERIFY(shown(testsupport::named<QLabel>(page, "quick-usage-task")));
        QCOMPARE(testsupport::named<QLabel>(page, "quick-usage-tokens")->text(),
                 QStringLiteral("最近可见一轮：输入 1200 · 输出 34 Token"));
    }

    void quotaPage() {
        ViewFixture f("quota-page");
        IslandViewContext& context = f.make();
        f.codex().quotaFreshness().setShown(true);
        QuotaDetailView page(context);
        QCOMPARE(page.percentLabel(0)->text(), QStringLiteral("不可用"));
        QCOMPARE(page.percentLabel(1)->text(), QStringLiteral("不可用"));
        QCOMPARE(page.sourceLabel()->text(), QStringLiteral("来源：Codex · 尚未更新"));
        f.feed(snapshotWith(
            m_t0, {}, windows({windowJson(72.5, 300, m_t0 + 7200), windowJson(0.4, 10080, m_t0 + 90000)})));
        QCOMPARE(page.percentLabel(0)->text(), QStringLiteral("73% 剩余"));
        QCOMPARE(page.percentLabel(1)->text(), QStringLiteral("0% 剩余"));
        QCOMPARE(page.resetLabel(0)->text(), QStringLiteral("重置：2 小时 0 分钟"));
        QVERIFY(page.sourceLabel()->text().startsWith(QStringLiteral("来源：Codex · ")));
        QVERIFY(!page.sourceLabel()->text().contains(QStringLiteral("尚未更新")));
        // Stale quota: both rows unavailable, the read time stays.
        m_clock->advance(200);
        f.panel->setGreeting(true); // any change re-renders
        QCOMPARE(page.percentLabel(0)->text(), QStringLiteral("不可用"));
        QVERIFY(!page.sourceLabel()->text().contains(QStringLiteral("尚未更新")));

        // A full read given again from a kept answer: the source line names when its figures were read.
        ViewFixture g("quota-kept");
        QuotaDetailView keptPage(g.make());
        const double now = m_clock->now();
        const double limitsAt = now - 3 * 3600;
        SnapshotFixture kept = snapshotWith(now, {}, windows({windowJson(72.5, 300, now + 7200)}));
        kept.limitsObservedAt = limitsAt;
        g.feed(kept);
        QCOMPARE(keptPage.sourceLabel()->text(), QStringLiteral("来源：Codex · ") + timeOf(limitsAt));
        QVERIFY(timeOf(limitsAt) != timeOf(now));
        QCOMPARE(keptPage.percentLabel(0)->text(), QStringLiteral("不可用"));
    }

    // The quota page opened on figures too old to show for long reads them at once and shows a spinner until
    // they come; the refresh button reads young ones too.
    void quotaPageReadsOldFigures() {
        ViewFixture f("quota-read");
        IslandViewContext& context = f.make();
        SnapshotFixture old = snapshotWith(m_t0, {}, windows({windowJson(40, 300, m_t0 + 7200)}));
        old.limitsObservedAt = m_t0 - CodexReadKeeper::kQuotaMs / 1000.0 - 10;
        f.feed(old);
        const QByteArray young =
            snapshotBytes(snapshotWith(m_t0, {}, windows({windowJson(75, 300, m_t0 + 7200)})));
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}},
                                    {"", QJsonObject{{"stdoutText", QString::fromUtf8(young)}}}});
        QWidget holder;
        auto* column = new QVBoxLayout(&holder);
        auto* title = new QuotaTitleRow(context);
        auto* page = new QuotaDetailView(context);
        column->addWidget(title);
        column->addWidget(page);
        auto* spinner = title->findChild<BusyIndicator*>(QStringLiteral("quota-reading"));
        QVERIFY(spinner && !spinner->isVisibleTo(title));
        holder.show();
        QVERIFY(f.codex().quotaFreshness().reading());
        QVERIFY(spinner->isVisibleTo(title) && spinner->turning());
        QTRY_VERIFY_WITH_TIMEOUT(!f.codex().quotaFreshness().reading(), 10000);
        QCOMPARE(page->percentLabel(0)->text(), QStringLiteral("75% 剩余"));
        QVERIFY(!spinner->isVisibleTo(title));
        const qsizetype runs = bridgefixture::runs().size();
        title->findChild<QAbstractButton*>(QStringLiteral("quota-refresh"))->click();
        QVERIFY(f.codex().quotaFreshness().reading() && spinner->isVisibleTo(title));
        QTRY_VERIFY_WITH_TIMEOUT(!f.codex().quotaFreshness().reading(), 10000);
        QCOMPARE(bridgefixture::runs().size(), runs + 1);
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}}});
    }

    // Figures past their age while the user is away (nobody could have been given newer ones) stay shown as
    // last read, with their time, in the capsule and on the quota page, until the read that the return brings
    // replaces them: the capsule never draws "—" between the two. A read that says the windows are gone shows
    // "—" at once, away or not.
    void figuresPastTheirAgeStayWhileTheUserIsAway() {
        ViewFixture f("quota-away");
        IslandViewContext& context = f.make();
        CodexQuotaFreshness& freshness = f.codex().quotaFreshness();
        freshness.setShown(true);
        const double readAt = m_clock->now();
        f.feed(snapshotWith(readAt, {}, windows({windowJson(75, 300, readAt + 7200)})));
        IslandCapsule capsule(context, false);
        QuotaDetailView page(context);
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("75% 5 小时"));

        freshness.setShown(false); // away
        m_clock->advance(600);
        f.panel->setGreeting(true); // a repaint (a rename, a turn's end)
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("75% 5 小时"));
        QCOMPARE(page.percentLabel(0)->text(), QStringLiteral("75% 剩余"));
        QCOMPARE(page.percentLabel(1)->text(), QStringLiteral("不可用"));
        QCOMPARE(page.sourceLabel()->text(), QStringLiteral("来源：Codex · ") + timeOf(readAt));

        // Back: the read the return brings asks Codex past what it kept; until it answers the figures stay.
        const double backAt = m_clock->now();
        const QString gate = testsupport::testRoot() + QStringLiteral("/quota-away-gate");
        const QByteArray read =
            snapshotBytes(snapshotWith(backAt, {}, windows({windowJson(60, 300, readAt + 7200)})));
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}},
                                    {"", QJsonObject{{"waitForFiles", QJsonArray{gate}},
                                                     {"waitTimeoutMs", 60000},
                                                     {"stdoutText", QString::fromUtf8(read)}}}});
        freshness.setShown(true);
        QVERIFY(freshness.reading());
        f.panel->setGreeting(false);
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("75% 5 小时"));
        QCOMPARE(page.percentLabel(0)->text(), QStringLiteral("75% 剩余"));
        QTRY_COMPARE_WITH_TIMEOUT(bridgefixture::runs().size(), 1, 10000);
        QVERIFY(bridgefixture::runs().first().value("argv").toArray().contains(QStringLiteral("--read-now")));
        testsupport::writeAll(gate, "go");
        QTRY_VERIFY_WITH_TIMEOUT(!freshness.reading(), 60000);
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("60% 5 小时"));
        QCOMPARE(page.percentLabel(0)->text(), QStringLiteral("60% 剩余"));
        QCOMPARE(page.sourceLabel()->text(), QStringLiteral("来源：Codex · ") + timeOf(backAt));

        // Away again, a read that brings no windows: nothing is held of figures Codex no longer gives.
        freshness.setShown(false);
        f.feed(snapshotWith(m_clock->now(), {}));
        QCOMPARE(accessibleValue(testsupport::named<AccessibleButton>(capsule, IslandCapsule::kQuotaName)),
                 QStringLiteral("— 额度"));
        QCOMPARE(page.percentLabel(0)->text(), QStringLiteral("不可用"));
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}}});
    }

    // The refresh on the quota page asks Codex even while the figures are young, shows that it reads until the
    // answer comes, and the page names the answer's read time as it arrives, also when the figures are the
    // same (only their read time moved).
    void refreshShowsTheReadAndItsTime() {
        ViewFixture f("quota-refresh");
        IslandViewContext& context = f.make();
        CodexQuotaFreshness& freshness = f.codex().quotaFreshness();
        freshness.setShown(true);
        const double readAt = m_clock->now();
        const QJsonObject window = windowJson(75, 300, readAt + 7200);
        f.feed(snapshotWith(readAt, {}, windows({window})));
        QWidget holder;
        auto* column = new QVBoxLayout(&holder);
        auto* title = new QuotaTitleRow(context);
        auto* page = new QuotaDetailView(context);
        column->addWidget(title);
        column->addWidget(page);
        holder.show();
        auto* spinner = title->findChild<BusyIndicator*>(QStringLiteral("quota-reading"));
        QVERIFY(spinner && !spinner->isVisibleTo(title) && !freshness.reading());
        // Young figures, a minute and a half later (a new minute on the clock): the same figures read anew.
        m_clock->advance(80);
        const double againAt = m_clock->now();
        QVERIFY(timeOf(againAt) != timeOf(readAt));
        const QString gate = testsupport::testRoot() + QStringLiteral("/quota-refresh-gate");
        bridgefixture::setScenario(
            {{"--rename", QJsonObject{{"echoStdin", true}}},
             {"", QJsonObject{{"waitForFiles", QJsonArray{gate}},
                              {"waitTimeoutMs", 60000},
                              {"stdoutText", QString::fromUtf8(snapshotBytes(
                                                 snapshotWith(againAt, {}, windows({window}))))}}}});
        title->findChild<QAbstractButton*>(QStringLiteral("quota-refresh"))->click();
        QVERIFY(freshness.reading() && spinner->isVisibleTo(title) && spinner->turning());
        QTRY_COMPARE_WITH_TIMEOUT(bridgefixture::runs().size(), 1, 10000);
        QVERIFY(bridgefixture::runs().first().value("argv").toArray().contains(QStringLiteral("--read-now")));
        QVERIFY(freshness.reading() && spinner->isVisibleTo(title));
        QCOMPARE(page->sourceLabel()->text(), QStringLiteral("来源：Codex · ") + timeOf(readAt));
        testsupport::writeAll(gate, "go");
        QTRY_VERIFY_WITH_TIMEOUT(!freshness.reading(), 60000);
        QCOMPARE(page->sourceLabel()->text(), QStringLiteral("来源：Codex · ") + timeOf(againAt));
        QCOMPARE(page->percentLabel(0)->text(), QStringLiteral("75% 剩余"));
        QVERIFY(!spinner->isVisibleTo(title));
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}}});
    }

    // Colours the views compute follow a switch of the application's appearance.
    void quotaColoursFollowTheAppearance() {
        ViewFixture f("appearance");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {}, windows({windowJson(72.5, 300, m_t0 + 7200)})));
        QuotaDetailView page(context);
        for (const auto& [raw, scheme] : {std::pair{"light", ColorScheme::Light},
                                          {"dark", ColorScheme::Dark},
                                          {"light", ColorScheme::Light}}) {
            MarluneAppearance::apply(QString::fromLatin1(raw));
            QTRY_COMPARE(page.percentLabel(0)->palette().color(QPalette::WindowText),
                         systemColor(SystemColor::Green, scheme));
        }
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // The content switch: quick settings over quota over the composer or the task page; on the task page the
    // error line hides and the followed-topic error line shows.
    void contentSwitch() {
        ViewFixture f("switch");
        Setting::codexFollowedTopics.set(QByteArray("not a record"), *f.observer.defaults);
        IslandViewContext& context = f.make();
        f.observer.observer->refresh(failingRead());
        QVERIFY(f.codex().error() && f.codex().followedTopics().error());
        ExpandedContent content(context);
        f.panel->setExpanded(true);
        f.panel->setQuotaExpanded(true);
        f.panel->setQuickSettingsExpanded(true);
        QCOMPARE(content.currentPage(), testsupport::named<QuickSettingsView>(content, "quick-settings"));
        QVERIFY(shown(testsupport::named<QuickSettingsView>(content, "quick-settings")) &&
                !shown(testsupport::named<QWidget>(content, ExpandedContent::kQuotaPageName)));
        QVERIFY(!shown(testsupport::named<QLabel>(content, ExpandedContent::kCodexErrorName)) &&
                !shown(testsupport::named<QLabel>(content, ExpandedContent::kTopicErrorName)));
        f.panel->setQuickSettingsExpanded(false);
        f.panel->setReplyTask(taskOf(taskJson(ids::A, "working")));
        QCOMPARE(content.currentPage(),
                 testsupport::named<QWidget>(content, ExpandedContent::kQuotaPageName));
        QVERIFY(shown(testsupport::named<QLabel>(content, ExpandedContent::kCodexErrorName)) &&
                !shown(testsupport::named<QLabel>(content, ExpandedContent::kTopicErrorName)));
        QVERIFY(!content.findChild<QWidget*>(QLatin1StringView(ExpandedContent::kTrayWarningName)));
        f.panel->setQuotaExpanded(false);
        QCOMPARE(content.currentPage(), content.taskPage());
        QVERIFY(shown(content.taskPage()));
        QVERIFY(!shown(testsupport::named<QLabel>(content, ExpandedContent::kCodexErrorName)));
        QVERIFY(shown(testsupport::named<QLabel>(content, ExpandedContent::kTopicErrorName)));
        QCOMPARE(testsupport::named<QLabel>(content, ExpandedContent::kTopicErrorName)->text(),
                 f.codex().followedTopics().error()->displayString());
        // The task page of another task is a fresh one.
        QPointer<QWidget> first = content.taskPage();
        f.panel->setReplyTask(taskOf(taskJson(ids::B, "working")));
        QVERIFY(content.taskPage() != first.data());
        f.panel->setReplyTask(std::nullopt);
        QCOMPARE(content.currentPage(), testsupport::named<QWidget>(content, ExpandedContent::kIdleRowName));
        QVERIFY(shown(testsupport::named<QLabel>(content, ExpandedContent::kCodexErrorName)));
        QCOMPARE(testsupport::named<QLabel>(content, ExpandedContent::kCodexErrorName)->text(),
                 f.codex().errorText());
    }

    // Settings that cannot be written are said so among the island's notices (not over the quota) while the
    // failure lasts; a folder in the file's place makes every write fail.
    void settingsWriteFailureIsShown() {
        ViewFixture f("unsaved");
        IslandViewContext& context = f.make();
        ExpandedContent content(context);
        f.panel->setExpanded(true);
        QVERIFY(!shown(testsupport::named<QLabel>(content, ExpandedContent::kSettingsErrorName)));
        const QString file = f.defaults().filePath();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        f.defaults().setValue(QStringLiteral("unsavedProbe"), true);
        QTRY_VERIFY(shown(testsupport::named<QLabel>(content, ExpandedContent::kSettingsErrorName)));
        QDir().mkpath(testpaths::screenshotDir());
        content.resize(content.sizeHint());
        QVERIFY(content.grab().save(testpaths::screenshotDir(u"/island-settings-unsaved.png")));
        QCOMPARE(
            testsupport::named<QLabel>(content, ExpandedContent::kSettingsErrorName)->text(),
            tx("设置未能写入磁盘，最近的更改在退出后会丢失；之前保存的设置不受影响。请检查磁盘空间与权限。")
                .displayString());
        f.panel->setQuotaExpanded(true);
        QVERIFY(!shown(testsupport::named<QLabel>(content, ExpandedContent::kSettingsErrorName)));
        f.panel->setQuotaExpanded(false);
        QVERIFY(shown(testsupport::named<QLabel>(content, ExpandedContent::kSettingsErrorName)));
        QVERIFY(QDir().rmdir(file));
        f.defaults().setValue(QStringLiteral("unsavedProbe"), false);
        QTRY_VERIFY(!shown(testsupport::named<QLabel>(content, ExpandedContent::kSettingsErrorName)));
    }

    // With the status icon hidden the island warns under its title at the island's text sizes, not at a
    // caption's: the advice and the buttons at 12 (13 with the larger font), the message at 14 (15), following
    // the font setting; shots in both languages and schemes.
    void trayWarningAtTheIslandsSizes() {
        auto probe = std::make_shared<FakeTrayProbe>(false);
        probe->answer = TrayVisibility::Hidden;
        FakeDesktopFocus desktop;
        TrayColorsNotifier trayColors;
        TrayMonitor monitor(*probe, desktop, trayColors);
        QSystemTrayIcon item;
        QAction quit(QStringLiteral("quit"));
        monitor.setItem(&item, &quit);
        monitor.check();
        QTRY_COMPARE(monitor.visibility(), TrayVisibility::Hidden);
        ViewFixture f("tray");
        f.tray = &monitor;
        IslandViewContext& context = f.make();
        ExpandedContent content(context);
        f.panel->setExpanded(true);
        QWidget* warning = testsupport::named<TrayVisibilityView>(content, ExpandedContent::kTrayWarningName);
        QVERIFY(warning && shown(warning));
        auto* advice = warning->findChild<QLabel*>(QStringLiteral("advice"));
        auto* message = warning->findChild<QLabel*>(QStringLiteral("message"));
        auto* check = warning->findChild<QPushButton*>(QStringLiteral("checkButton"));
        QVERIFY(advice && message && check && advice->isVisibleTo(warning));
        for (const bool large : {true, false}) {
            Setting::largeIslandFont.set(large, f.defaults());
            QTRY_COMPARE(advice->font().pixelSize(), large ? 13 : 12);
            QCOMPARE(check->font().pixelSize(), large ? 13 : 12);
            QCOMPARE(message->font().pixelSize(), large ? 15 : 14);
        }
        Setting::largeIslandFont.set(true, f.defaults());
        QDir().mkpath(testpaths::screenshotDir());
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            L10n::applyPreference(language);
            for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                MarluneAppearance::apply(scheme);
                QCoreApplication::processEvents();
                content.resize(content.sizeHint());
                QVERIFY(content.grab().save(
                    testpaths::screenshotDir(u"/island-tray-warning-%1-%2.png").arg(language, scheme)));
            }
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // An installed task page is built once per task id; each later render hands its arguments to that page.
    void taskPageFactory() {
        ViewFixture f("factory");
        IslandViewContext& context = f.make();
        ExpandedContent content(context);
        int builds = 0;
        QList<std::pair<QWidget*, TaskPageArguments>> updates;
        content.setTaskPageFactory(
            [&builds](const TaskPageArguments& arguments) {
                ++builds;
                auto* page = new QWidget;
                page->setObjectName(arguments.task.id);
                return page;
            },
            [&updates](QWidget* page, const TaskPageArguments& arguments) {
                updates.append({page, arguments});
            });
        f.panel->setExpanded(true);
        f.panel->setReplyTask(taskOf(taskJson(ids::A, "working")));
        QCOMPARE(builds, 1);
        QPointer<QWidget> page = content.taskPage();
        QCOMPARE(page->objectName(), ids::A);
        const bool wide = f.panel->wideDetail();
        f.panel->setWideDetail(!wide);
        QCOMPARE(builds, 1);
        QCOMPARE(content.taskPage(), page.data());
        QVERIFY(!updates.isEmpty());
        QCOMPARE(updates.last().first, page.data());
        QCOMPARE(updates.last().second.wideDetail, !wide);
        QCOMPARE(updates.last().second.task.id, ids::A);
        // A newer record of the same task reaches the live page too.
        f.panel->setReplyTask(taskOf(taskJson(ids::A, "finished", {{"name", "Renamed"}})));
        QCOMPARE(builds, 1);
        QCOMPARE(updates.last().second.task.name, QStringLiteral("Renamed"));
        f.panel->setReplyTask(taskOf(taskJson(ids::B, "working")));
        QCOMPARE(builds, 2);
        QCOMPARE(content.taskPage()->objectName(), ids::B);
    }

    // The body measures itself into contentHeight; the title row stands in for the task page.
    // A periodic read that finds what is shown already changes nothing: the views, shown or hidden, hear of no
    // change (it is what makes them render). The texts that say a read runs follow each read: the idle row's, and the row
    // of a thread whose state is unknown.
    void unchangedReadRepaintsNothing() {
        ViewFixture f("same-read");
        IslandViewContext& context = f.make();
        const SnapshotFixture snapshot(
            m_t0, {taskJson(ids::A, "working"), taskJson(ids::B, "finished"), taskJson(ids::C, "unknown")});
        f.feed(snapshot);
        MarluneIslandView header(context, MarluneIslandView::Variant::Header);
        MarluneIslandView body(context, MarluneIslandView::Variant::Body);
        MarluneIslandView rail(context, MarluneIslandView::Variant::Rail); // never shown
        f.panel->setExpanded(true);
        header.resize(400, 40);
        body.resize(720, 500);
        header.show();
        body.show();
        QVERIFY(QTest::qWaitForWindowExposed(&header) && QTest::qWaitForWindowExposed(&body));
        QSignalSpy changed(&context, &IslandViewContext::changed);
        QSignalSpy refreshing(&context, &IslandViewContext::refreshingChanged);

        m_clock->advance(30);
        f.feed(snapshot);
        QCoreApplication::processEvents();
        QCOMPARE(refreshing.count(), 2); // the read ran
        QCOMPARE(changed.count(), 0);

        // While a read runs the idle row and an unknown thread's row say so, and stop once it ends.
        f.panel->setReplyTask(std::nullopt);
        ExpandedContent* content = body.expandedContent();
        QVERIFY(content && content->currentPage() ==
                               testsupport::named<QWidget>(content, ExpandedContent::kIdleRowName));
        changed.clear();
        auto* idleText = testsupport::named<QLabel>(content, ExpandedContent::kIdleTextName);
        QCOMPARE(idleText->text(), QStringLiteral("暂无跟进的话题"));
        TaskRow unknown(context, f.codex().tasks().at(2));
        QCOMPARE(unknown.status(), QStringLiteral("暂时无法同步，请刷新"));
        ReadGate gate;
        f.codex().refresh(gate.read());
        QCOMPARE(idleText->text(), QStringLiteral("正在连接 Codex"));
        QCOMPARE(unknown.status(), QStringLiteral("正在同步"));
        gate.release(snapshotBytes(snapshot));
        QTRY_VERIFY(!f.codex().refreshing());
        QCOMPARE(idleText->text(), QStringLiteral("暂无跟进的话题"));
        QCOMPARE(unknown.status(), QStringLiteral("暂时无法同步，请刷新"));
        QCOMPARE(changed.count(), 0);
    }

    // Every part of a body view goes with it, the floating panel's scrolled page too, whether or not the panel
    // ever floated.
    void bodyViewFreesWhatItMade_data() {
        QTest::addColumn<bool>("floated");
        QTest::newRow("docked") << false;
        QTest::newRow("floated, then docked") << true;
    }
    void bodyViewFreesWhatItMade() {
        QFETCH(bool, floated);
        ViewFixture f("frees");
        IslandViewContext& context = f.make();
        f.panel->setExpanded(true);
        auto* body = new MarluneIslandView(context, MarluneIslandView::Variant::Body);
        body->resize(720, 500);
        body->show();
        QVERIFY(QTest::qWaitForWindowExposed(body));
        if (floated) {
            f.panel->setFloating(true);
            QTRY_VERIFY(body->findChild<QScrollArea*>(QStringLiteral("island-scroll"))->isVisible());
            f.panel->setFloating(false);
        }
        const QPointer<QWidget> scrolled = body->findChild<QWidget*>(QStringLiteral("island-scrolled"));
        QVERIFY(scrolled);
        delete body;
        QVERIFY(!scrolled);
    }

    void bodyMeasuresItsHeight() {
        ViewFixture f("measure");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        ExpandedContent content(context);
        f.panel->setExpanded(true);
        const double idle = f.panel->contentHeight();
        QVERIFY(idle >= 32 + 32);
        QCOMPARE(testsupport::named<QWidget>(content, ExpandedContent::kBodyName)->height(), int(idle));
        QCOMPARE(testsupport::named<QWidget>(content, ExpandedContent::kBodyName)->width(),
                 int(f.panel->bodyWidth()));
        f.panel->showQuickSettings();
        QVERIFY(f.panel->contentHeight() > idle + 100);
        f.panel->setQuickSettingsExpanded(false);
        f.panel->setDetailMinimumHeight(500);
        f.panel->setReplyTask(taskOf(taskJson(ids::A, "working", {{"name", "Nightly build"}})));
        QCOMPARE(f.panel->contentHeight(), 500.0);
        auto* title = testsupport::named<TaskTitleRow>(content, TaskTitleRow::kName);
        QCOMPARE(content.taskPage(), static_cast<QWidget*>(title));
        QCOMPARE(testsupport::named<ClampedText>(title, TaskTitleRow::kTitleName)->text(),
                 QStringLiteral("Nightly build"));
        testsupport::named<AccessibleButton>(title, TaskTitleRow::kBackName)->click();
        QVERIFY(f.panel->browsingTasks() && f.panel->projectRail() && !f.panel->replyTask());
    }
};

QTEST_MAIN(TestIslandViews)
#include "test_island_views.moc"
