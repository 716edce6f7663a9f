#include "ShellRecorder.h"

#include "app/MarluneDelegate.h"
#include "app/StatusIcon.h"
#include "fakes/FakeSettingsPortal.h"
#include "l10n/Localization.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace {
QString t(const char* key) {
    return tx(key).displayString();
}

QStringList titles(QMenu* menu) {
    QStringList list;
    for (QAction* a : menu->actions())
        list << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return list;
}

// Opens the status menu as a click on the item would, and closes it again.
void openAndClose(QMenu* menu) {
    menu->popup(QPoint(1200, 30));
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
}
} // namespace

// On a real X display with a tray host (trayer): the item, its menu, the reconnect state and quitting.
class TestStatusItem : public QObject {
    Q_OBJECT
private slots:
    // An XEmbed tray draws the icon's pixels as they are: they carry the desktop's foreground, light on a
    // dark desktop, and are drawn again when the desktop's scheme changes.
    void iconFollowsTheDesktopScheme() {
        const QString appearance = QStringLiteral("org.freedesktop.appearance");
        const QString scheme = QStringLiteral("color-scheme");
        FakeSettingsPortal portal;
        portal.setValue(appearance, scheme, 1u);
        QVERIFY(portal.isServing());
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QSystemTrayIcon* item = delegate.statusItem();
        const auto drawnIn = [item] {
            const QImage image = item->icon().pixmap(22, 22).toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255)
                        return QColor(image.pixel(x, y)).rgb();
            return QRgb(0);
        };
        QTRY_COMPARE(drawnIn(), statusIconColor(ColorScheme::Dark).rgb());
        portal.change(appearance, scheme, 2u);
        QTRY_COMPARE(drawnIn(), statusIconColor(ColorScheme::Light).rgb());
        portal.change(appearance, scheme, 1u);
        QTRY_COMPARE(drawnIn(), statusIconColor(ColorScheme::Dark).rgb());
    }

    void itemAppearsWithItsMenu() {
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
        QSystemTrayIcon* item = delegate.statusItem();
        QVERIFY(item->isVisible());
        // Embedded in the tray: it has a place on the screen, at the tray's top edge.
        QTRY_VERIFY_WITH_TIMEOUT(!item->geometry().isEmpty(), 5000);
        QVERIFY(item->geometry().top() < 40);
        QCOMPARE(item->toolTip(), QStringLiteral("Marlune"));

        r.log.clear();
        QMenu* menu = delegate.statusMenu();
        openAndClose(menu);
        QCOMPARE(titles(menu), (QStringList{t("显示 Marlune"), "-", t("重启语音功能"), t("重新连接 Codex"),
                                            "-", t("退出 Marlune")}));
        QCOMPARE(r.log, QStringList{"monitor.check"}); // each opening runs one visibility check
    }

    // "重启语音功能" tells what happened in passing, beside the island, even where a tray shows the icon: not in
    // the tray's balloon (it stayed while the pointer rested on it, light on a dark app), and no alert to
    // dismiss.
    void restartVoiceTellsInPassing() {
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!delegate.statusItem()->geometry().isEmpty(), 5000);
        r.log.clear();
        delegate.statusMenu()->actions()[2]->trigger(); // returns at once: nothing waits for the user
        QCOMPARE(r.log, (QStringList{"voice.reset", "island.tell:reset done"}));
        QVERIFY(r.alerts.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
        QCoreApplication::processEvents();
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!(window->isVisible() && window->inherits("QBalloonTip")));
    }

    void reconnectGreysOutWhileRunning() {
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QMenu* menu = delegate.statusMenu();
        QAction* reconnect = delegate.reconnectAction();

        reconnect->trigger();
        QVERIFY(delegate.reconnecting());
        openAndClose(menu);
        QVERIFY(!reconnect->isEnabled());
        QCOMPARE(reconnect->text(), t("正在重新连接 Codex…"));

        delegate.reconnectCodex(); // a second request while one runs is ignored
        reconnect->trigger();
        QCOMPARE(r.reconnectCalls, 1);

        emit r.reconnectFinished(true);
        QTRY_VERIFY(!delegate.reconnecting());
        QCOMPARE(r.alerts.size(), 1);
        openAndClose(menu);
        QVERIFY(reconnect->isEnabled());
        QCOMPARE(reconnect->text(), t("重新连接 Codex"));
        reconnect->trigger();
        QCOMPARE(r.reconnectCalls, 2);
        emit r.reconnectFinished(false);
        QTRY_COMPARE(r.alerts.size(), 2);
    }

    void quitFromTheMenuGoesThroughGuardAndShutdown() {
        ShellRecorder r;
        r.voiceBusy = true;
        r.alertAnswers = {0, 1}; // "继续使用" first, then "停止并退出"
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QSignalSpy terminated(&delegate, &MarluneDelegate::terminated);
        QAction* quit = delegate.statusMenu()->actions().last();
        r.log.clear();

        quit->trigger();
        QCOMPARE(terminated.size(), 0);
        QCOMPARE(r.log, QStringList{"alert:" + t("停止当前操作并退出 Marlune？")});

        r.log.clear();
        quit->trigger();
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(r.log, (QStringList{"alert:" + t("停止当前操作并退出 Marlune？"),
                                     "voice.interrupt:" + t("正在退出，已停止语音处理。"), "voice.preserve",
                                     "defaults.sync", "keepAwake.release", "observer.stop",
                                     "relayDesktop.cancelLoop", "relay.stop", "voice.stop"}));
    }

    // The menu shows Ctrl+Q beside its quit entry: pressed while the menu is open, it quits.
    void shownQuitShortcutQuits() {
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QSignalSpy terminated(&delegate, &MarluneDelegate::terminated);
        QMenu* menu = delegate.statusMenu();
        menu->popup(QPoint(1200, 30));
        QTRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(terminated.size(), 1);
    }
};

QTEST_MAIN(TestStatusItem)
#include "test_status_item.moc"
