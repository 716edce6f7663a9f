#pragma once

// Follows something outside (a sound server, say) only while at least one holder watches: each watch() is ended
// by one unwatch(). The service is told when the first holder comes and when the last one goes, so it runs its
// watch (a subscription, a connection) only while someone reads what it tells.
class WatchCount {
public:
    virtual ~WatchCount() = default;

    void watch() {
        if (m_watchers++ == 0)
            setWatching(true);
    }
    // An unwatch() without its watch() is ignored.
    void unwatch() {
        if (m_watchers > 0 && --m_watchers == 0)
            setWatching(false);
    }
    bool watched() const { return m_watchers > 0; }

protected:
    virtual void setWatching(bool on) = 0;

private:
    int m_watchers = 0;
};
