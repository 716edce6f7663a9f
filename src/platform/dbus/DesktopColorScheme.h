#pragma once

#include <QObject>

// The desktop's colour-scheme preference as the XDG settings portal (org.freedesktop.portal.Settings on
// the session bus) reports it. Read asynchronously; follows the portal's change signal. Without a portal
// the preference stays unknown.
class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { Unknown, NoPreference, Dark, Light };
    Q_ENUM(Preference)

    explicit DesktopColorScheme(QObject* parent = nullptr);
    ~DesktopColorScheme() override;

    Preference preference() const { return m_preference; }

    // Maps the portal's "color-scheme" value (1 dark, 2 light, else none).
    static Preference fromPortal(uint value);

signals:
    void preferenceChanged();
    // The first read has answered (or failed).
    void ready();

private:
    void received(const QString& ns, const QString& key, const QVariant& value);

    Preference m_preference = Preference::Unknown;
};
