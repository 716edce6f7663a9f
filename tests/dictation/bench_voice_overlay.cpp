// bench-voice-overlay: what the dictation overlay costs per published change, run by hand on a release build:
//
//   cmake --preset bench && cmake --build --preset bench --target bench-voice-overlay
//   QT_QPA_PLATFORM=offscreen build/bench/tests/bin/bench-voice-overlay
//
// During a recording the controller publishes every level and every partial text, and each runs the overlay's
// update() (the text measured, the frame compared). For a live text of 20 and of 3,000 characters: the median
// of update() alone, and of a whole text change (the panel's render and the overlay's update together).

#include "DictationFixture.h"

#include "dictation/VoiceOverlayController.h"
#include "fakes/FakeMotionPreference.h"
#include "fakes/FakePointerMonitor.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRounds = 2000;

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString textOf(int characters) {
    const QString chunk = QStringLiteral("语音输入 dictated words, ");
    QString text;
    while (text.size() < characters)
        text += chunk;
    return text.left(characters);
}

void measure(DictationWorld& w, VoiceOverlayController& overlay, int characters) {
    const QString text = textOf(characters);
    QList<double> updates;
    QList<double> changes;
    QElapsedTimer timer;
    for (int i = 0; i < kRounds; ++i) {
        // Alternate the last character so that every change is a real one.
        w.c().setText(text.left(characters - 1) + (i % 2 ? QStringLiteral("a") : QStringLiteral("b")));
        timer.start();
        overlay.update();
        updates << double(timer.nsecsElapsed()) / 1e3;
        timer.start();
        w.c().setText(text.left(characters - 1) + (i % 2 ? QStringLiteral("c") : QStringLiteral("d")));
        changes << double(timer.nsecsElapsed()) / 1e3;
    }
    std::printf("%5d characters: update() median %.1f µs; text change (panel + overlay) median %.1f µs\n",
                characters, median(updates), median(changes));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    DictationWorld w;
    FakeScreenModel screens({{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 860), QStringLiteral("A")}});
    FakePointerMonitor pointer;
    FakeWindowTraits traits;
    FakeWindowShape shape;
    FakeMotionPreference motion(true);
    VoiceOverlayController overlay(VoiceOverlayController::Services{
        w.c(), *w.local, *w.relay.defaults, screens, pointer, traits, shape, &motion});
    if (!w.record()) {
        std::fprintf(stderr, "bench-voice-overlay: the recording did not start\n");
        return 1;
    }
    measure(w, overlay, 20);
    measure(w, overlay, 3000);
    w.c().cancel();
    return 0;
}
