#pragma once

#include "island/IslandWidgets.h"
#include "ui/ClampedText.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <optional>

// Checks of the texts a view shows as it is laid out: each whole or cut with "…", and no two overlapping.
namespace textchecks {

inline QRect rectIn(const QWidget* child, const QWidget* root) {
    return QRect(child->mapTo(root, QPoint(0, 0)), child->size());
}

// The text a label draws must fit its width (and its line its height, descenders included), and a cut text
// ends in "…"; a clamped text's lines fit its width and height, and are the whole text or end in "…".
inline void checkTexts(const QWidget* root, const QString& where) {
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->wordWrap())
            continue;
        const QFontMetrics metrics(label->font());
        const QString what = where + QStringLiteral(": \"%1\"").arg(label->text());
        QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(), qPrintable(what));
        QVERIFY2(metrics.ascent() + metrics.descent() <= label->contentsRect().height(), qPrintable(what));
        if (auto* elided = qobject_cast<const ElidedLabel*>(label);
            elided && elided->fullText() != label->text())
            QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(what));
        if (auto* fitted = qobject_cast<const FittedLabel*>(label))
            QVERIFY2(fitted->font().pixelSize() >= FittedLabel::kSmallestPixelSize, qPrintable(what));
    }
    for (const ClampedText* text : root->findChildren<ClampedText*>()) {
        if (!text->isVisibleTo(root) || text->text().isEmpty())
            continue;
        const QFontMetrics metrics(text->font());
        const QStringList lines = text->shownLines();
        const QString what = where + QStringLiteral(": \"%1\" as %2").arg(text->text(), lines.join('|'));
        QVERIFY2(!lines.isEmpty(), qPrintable(what));
        for (QString line : lines) {
            while (line.endsWith(QLatin1Char(' '))) // a wrapped line's trailing space draws nothing
                line.chop(1);
            QVERIFY2(metrics.horizontalAdvance(line) <= text->width(), qPrintable(what));
        }
        QVERIFY2(text->height() >= int(lines.size() * QFontMetricsF(text->font()).lineSpacing()),
                 qPrintable(what));
        const QString whole = lines.join(QString()).remove(QLatin1Char(' '));
        QVERIFY2(whole == QString(text->text()).remove(QLatin1Char(' ')) ||
                     lines.last().endsWith(QChar(0x2026)),
                 qPrintable(what));
    }
}

// No two shown texts (labels and clamped texts) overlap, and no text reaches outside the widgets it lies in
// (a scroll area's viewport clips it instead: a row scrolled away is not cut).
inline void checkNoOverlap(const QWidget* root, const QString& where) {
    const auto textOf = [](const QWidget* widget) -> std::optional<QString> {
        if (auto* label = qobject_cast<const QLabel*>(widget))
            return label->text();
        if (auto* clamped = qobject_cast<const ClampedText*>(widget))
            return clamped->text();
        return std::nullopt;
    };
    QList<QPair<const QWidget*, QRect>> texts;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        const std::optional<QString> text = textOf(widget);
        if (!text || text->isEmpty() || !widget->isVisibleTo(root) || widget->size().isEmpty())
            continue;
        QRect shown = rectIn(widget, root);
        for (const QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget()) {
            const QRect room = rectIn(up, root);
            const auto* area =
                up->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(up->parentWidget()) : nullptr;
            if (area && area->viewport() == up) {
                shown &= room;
                continue;
            }
            QVERIFY2(room.contains(shown),
                     qPrintable(where + ": \"" + *text + "\" cut by " + up->metaObject()->className()));
        }
        if (!shown.isEmpty())
            texts.append({widget, shown});
    }
    for (qsizetype i = 0; i < texts.size(); ++i)
        for (qsizetype j = i + 1; j < texts.size(); ++j)
            QVERIFY2(!texts[i].second.intersects(texts[j].second),
                     qPrintable(where + ": \"" + *textOf(texts[i].first) + "\" over \"" +
                                *textOf(texts[j].first) + "\""));
}

} // namespace textchecks
