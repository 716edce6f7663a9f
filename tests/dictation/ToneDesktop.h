#pragma once
// What the desktop dictation tests share: the model store on the generated tone model, a child process ended at
// scope exit, and keys through XTest. Include it after the project's headers: Xlib defines macros they use as names.
#include "dictation/VoiceController.h"
#include "fakes/TestPaths.h"
#include "speech/VoiceEngine.h"

#include <QFile>
#include <QProcess>
#include <QString>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

namespace tonedesktop {

inline const QString kModelRoot = testpaths::voiceTestModelDir();

// The model store of these tests: always ready, engines of marlune-voice on the generated model.
class ToneModels final : public DictationModels {
public:
    std::shared_ptr<VoiceEngine> engine;
    bool ready() const override { return true; }
    std::optional<QString> damagedFile() const override { return std::nullopt; }
    bool loading() const override { return false; }
    QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> loadEngine(QStringList terms) override {
        VoiceResult<std::shared_ptr<VoiceEngine>> made =
            VoiceEngine::create(testpaths::binDir(u"/marlune-voice"));
        if (!made)
            co_return made;
        std::shared_ptr<VoiceEngine> loaded = *made;
        engine = loaded;
        VoiceResult<void> ok = co_await loaded->load(kModelRoot + QStringLiteral("/model"), terms);
        if (!ok)
            co_return ok.error();
        co_return loaded;
    }
    void stopEngine() override {
        if (engine)
            engine->stop(VoiceError::make(VoiceError::Kind::Cancelled));
        engine.reset();
    }
    void prepare() override {}
};

class Process {
public:
    explicit Process(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(env);
    }
    ~Process() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
};

// One key down or up through XTest, as a keyboard would (xdotool adds Control_L to Control_R).
inline bool pressKey(KeySym keysym, bool down) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    const bool sent = code && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// Ctrl+Alt+K down or up through XTest, modifiers first on the way down and last on the way up.
inline bool combination(bool down) {
    const KeySym keys[] = {XK_Control_L, XK_Alt_L, XK_k};
    bool sent = true;
    for (int i = 0; i < 3; ++i)
        sent = sent && pressKey(keys[down ? i : 2 - i], down);
    return sent;
}

// Writes the test model's spoken "hello" (its 16 kHz samples, past the WAVE header) into the sound server's
// pipe microphone; blocks until the server reads it all.
inline bool writeTone(const QString& fifoPath) {
    QFile wave(kModelRoot + QStringLiteral("/wav/hello.wav"));
    if (!wave.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pcm = wave.readAll().mid(44);
    const int fifo = ::open(QFile::encodeName(fifoPath).constData(), O_WRONLY);
    if (fifo < 0)
        return false;
    qsizetype done = 0;
    while (done < pcm.size()) {
        const ssize_t n = ::write(fifo, pcm.constData() + done, size_t(pcm.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fifo);
    return done == pcm.size();
}

} // namespace tonedesktop
