#pragma once

#include <QUrl>
#include <QtGlobal>

#include <memory>

class QWidget;

// A video or audio file playing in the preview. QtMultimedia's player behind it lives in the media module
// (libmarlune-media.so beside the executable, built from content/media/, loaded by platform/ModuleLibrary),
// which the app does not link: it loads with the first file played. Main thread, but for loadModule().
class PreviewPlayer {
public:
    // Told on the main thread whenever playing, the position or the duration changed.
    class Listener {
    public:
        virtual void playerChanged() = 0;

    protected:
        ~Listener() = default;
    };

    // Loads the media module; false when it cannot load. Blocking the first time: off the main thread.
    static bool loadModule();
    // A player of the source with the system's sound output, made by the module (MediaModule); null when the
    // module cannot load (loadModule() first, off the main thread).
    static std::shared_ptr<PreviewPlayer> make(const QUrl& source);

    virtual ~PreviewPlayer() = default;

    virtual bool playing() const = 0;
    // In milliseconds.
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 position) = 0;
    // Paused, and the source let go: it plays nothing any more.
    virtual void unload() = 0;

    // A new view the video shows in, owned by its caller; the player draws into it until it goes or
    // detachView() is called.
    virtual QWidget* makeView() = 0;
    // Whether the player draws into that view now.
    virtual bool drawsInto(const QWidget* view) const = 0;
    virtual void detachView() = 0;
    // The one listener; null for none.
    virtual void setListener(Listener* listener) = 0;
};
