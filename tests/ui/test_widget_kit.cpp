#include "ui/BusyIndicator.h"
#include "ui/CaretRest.h"
#include "ui/ElidedComboBox.h"
#include "ui/FittedLabel.h"
#include "ui/KeyedRows.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/ReadingOrder.h"
#include "ui/SettingsViews.h"

#include <QAccessible>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>

// The shared widgets' behaviour that views rely on.
class TestWidgetKit : public QObject {
    Q_OBJECT

    struct Entry {
        QString key;
        QString text;
    };

    static QStringList texts(const QList<QLabel*>& rows) {
        QStringList list;
        for (const QLabel* row : rows)
            list << row->text();
        return list;
    }

private slots:
    // A focused field's caret stops blinking once input stops, blinks again at the next key, and the desktop's
    // flash time comes back when the rest goes.
    void caretRestsUntilTheNextInput() {
        QStyleHints* hints = QGuiApplication::styleHints();
        const int desktop = hints->cursorFlashTime();
        hints->setCursorFlashTime(200);
        const auto restore = qScopeGuard([hints, desktop] { hints->setCursorFlashTime(desktop); });
        QWidget window;
        auto* field = new QTextEdit(&window);
        (new QVBoxLayout(&window))->addWidget(field);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        struct Paints : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                count += event->type() == QEvent::Paint;
                return false;
            }
        } paints;
        field->viewport()->installEventFilter(&paints);
        {
            CaretRest rest(400);
            QTRY_VERIFY(paints.count >= 2); // it blinks
            QTRY_VERIFY(rest.resting());
            QCOMPARE(hints->cursorFlashTime(), 0);
            paints.count = 0;
            QTest::qWait(600); // three blinks' time: none comes
            QCOMPARE(paints.count, 0);
            QTest::keyClick(field, Qt::Key_A);
            QVERIFY(!rest.resting());
            QCOMPARE(hints->cursorFlashTime(), 200);
            QTRY_VERIFY(paints.count >= 4); // the letter, then blinks
            QTRY_VERIFY(rest.resting());
        }
        QCOMPARE(hints->cursorFlashTime(), 200);
    }

    // Outside text is never taken for markup.
    void plainLabelShowsMarkupAsText() {
        QLabel* label = plainLabel(QStringLiteral("<b>bold</b>"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>bold</b>"));
        delete label;
    }

    // The spinner is named for assistive technology and turns only while it is shown.
    void spinnerIsNamedAndTurnsOnlyWhileShown() {
        QWidget window;
        auto* spinner = new BusyIndicator(16, QStringLiteral("正在读取"), &window);
        QCOMPARE(QAccessible::queryAccessibleInterface(spinner)->text(QAccessible::Name),
                 QStringLiteral("正在读取"));
        QVERIFY(!spinner->turning());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(spinner->turning());
        spinner->hide();
        QVERIFY(!spinner->turning());
        spinner->show();
        window.hide();
        QVERIFY(!spinner->turning());
    }

    // Rows kept by key across renders: kept rows keep their widget, gone rows are deleted later, the trailing
    // stretch stays last.
    void keyedRowsKeepRowsByKey() {
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        layout->addStretch(1);
        KeyedRows<QLabel> rows(layout);
        int made = 0;
        const auto render = [&](const QList<Entry>& entries) {
            rows.render(
                entries, [](const Entry& e) { return e.key; },
                [&](const Entry& e, QLabel* row) {
                    if (!row) {
                        row = new QLabel(&holder);
                        ++made;
                    }
                    row->setText(e.text);
                    return row;
                });
        };

        render({{"a", "A"}, {"b", "B"}, {"a", "again"}, {"c", "C"}});
        QCOMPARE(texts(rows.rows()), QStringList({"A", "B", "C"})); // a repeated key keeps its first place
        QCOMPARE(made, 3);
        QPointer<QLabel> a = rows.row("a");
        QPointer<QLabel> b = rows.row("b");
        QPointer<QLabel> c = rows.row("c");

        render({{"c", "C2"}, {"d", "D"}, {"a", "A2"}});
        QCOMPARE(texts(rows.rows()), QStringList({"C2", "D", "A2"}));
        QCOMPARE(made, 4);
        QCOMPARE(rows.row("c"), c.data());
        QCOMPARE(rows.row("a"), a.data());
        QVERIFY(!rows.row("b"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(layout->itemAt(i)->widget(), rows.rows().at(i));
        QVERIFY(layout->itemAt(3)->spacerItem()); // the stretch stays after the rows
        QCOMPARE(layout->count(), 4);
        QVERIFY(b && b->isHidden()); // deleted later: it may be handling the event that changed the list
        QTRY_VERIFY(!b);

        render({});
        QVERIFY(rows.rows().isEmpty());
        QCOMPARE(layout->count(), 1);
        QTRY_VERIFY(!a && !c);
    }

    // A text longer than the capsule's room is drawn smaller, never cut.
    void countIsNeverCut() {
        FittedLabel label(marluneFont(13, QFont::Medium));
        const QString text = QStringLiteral("12 tasks awaiting your reply");
        label.setFullText(text);
        label.resize(120, 20);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QCOMPARE(label.text(), text);
        QVERIFY(label.font().pixelSize() < 13);
        QVERIFY(QFontMetrics(label.font()).horizontalAdvance(text) <= label.contentsRect().width());
        label.resize(400, 20);
        QTRY_COMPARE(label.font().pixelSize(), 13);
    }

    // A settings picker's chosen entry too long for it is cut at its end with an ellipsis and shown whole as
    // its tool tip; one that fits is drawn as it is, with no tool tip.
    void pickerCutsALongChoiceWithAnEllipsis() {
        const QString longName = QStringLiteral("Unix FIFO source /run/user/1000/pulse/microphone-from-pipe");
        QComboBox* picker =
            settingsPicker(QStringLiteral("麦克风"), {{QStringLiteral("Desk Mic"), 1}, {longName, 2}}, 280);
        std::unique_ptr<QComboBox> owner(picker);
        picker->show();
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        auto* elided = qobject_cast<ElidedComboBox*>(picker);
        QVERIFY(elided);
        QCOMPARE(elided->shownText(), QStringLiteral("Desk Mic"));
        QVERIFY(picker->toolTip().isEmpty());
        picker->setCurrentIndex(1);
        QVERIFY(elided->shownText().endsWith(QChar(0x2026)));
        QVERIFY(longName.startsWith(elided->shownText().chopped(1)));
        QCOMPARE(picker->toolTip(), longName);
    }

    // A window's panes in the order they show, each pane's first tab stop its own (a pane inside another keeps
    // its controls), hidden panes left out.
    void panesInReadingOrder() {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* page = new QWidget;
        auto* pageColumn = new QVBoxLayout(page);
        auto* rail = new QWidget; // above the page's own controls, inside it
        (new QVBoxLayout(rail))->addWidget(new QPushButton(QStringLiteral("最近")));
        auto* back = new QPushButton(QStringLiteral("返回"));
        pageColumn->addWidget(rail);
        pageColumn->addWidget(back);
        auto* list = new QWidget;
        auto* card = new QPushButton(QStringLiteral("代码片段"));
        (new QVBoxLayout(list))->addWidget(card);
        auto* hidden = new QWidget;
        (new QVBoxLayout(hidden))->addWidget(new QPushButton(QStringLiteral("关闭")));
        // Made in another order than they show.
        column->addWidget(page);
        column->addWidget(list);
        column->addWidget(hidden);
        for (QWidget* pane : {list, hidden, page, rail})
            ReadingOrder::setPane(pane);
        hidden->hide();
        window.show();
        QCOMPARE(ReadingOrder::panes(&window), (QList<QWidget*>{page, rail, list}));
        QCOMPARE(ReadingOrder::firstTabStop(page), static_cast<QWidget*>(back));
        QCOMPARE(ReadingOrder::firstTabStop(rail), rail->findChild<QWidget*>());
        QCOMPARE(ReadingOrder::firstTabStop(list), static_cast<QWidget*>(card));
        QCOMPARE(ReadingOrder::paneOf(card), list);
        QVERIFY(!ReadingOrder::paneOf(&window));
    }
};

QTEST_MAIN(TestWidgetKit)
#include "test_widget_kit.moc"
