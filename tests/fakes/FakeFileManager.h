#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QStringList>

// A file manager's org.freedesktop.FileManager1 on the test's private session bus, on a connection of its own
// (as a file manager's process would be). ShowItems records the URIs and answers an empty reply; with answer
// false it records and never replies, as a hung file manager does.
class FakeFileManager final : public QDBusVirtualObject {
public:
    explicit FakeFileManager(QString connectionName = QStringLiteral("fake-file-manager"));
    ~FakeFileManager() override;

    bool isServing() const { return m_serving; }
    void setAnswer(bool answer);
    // Every URI of every ShowItems call so far, in order.
    QStringList shown() const;

    QString introspect(const QString& path) const override;
    // Called on QtDBus's own thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_serving = false;
    mutable QMutex m_mutex;
    bool m_answer = true;
    QStringList m_shown;
};
