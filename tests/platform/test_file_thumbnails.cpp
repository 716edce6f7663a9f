#include "platform/dbus/FreedesktopThumbnails.h"

#include "fakes/FakeDBusService.h"
#include "fakes/LogCapture.h"
#include "fakes/TestSupport.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

namespace {

const QString kService = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
const QString kPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");

QString cacheRoot() {
    return testsupport::testRoot() + QStringLiteral("/cache/thumbnails");
}

// Where the cache keeps a file's thumbnail of that size.
QString cachePath(const QString& size, const QString& file) {
    const QByteArray uri = FreedesktopThumbnails::uriOf(file).toUtf8();
    return cacheRoot() + u'/' + size + u'/' +
           QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + ".png";
}

// A thumbnail as thumbnailers write it: a PNG naming the file's URI and modification time, as wide as the
// cache size's name is long (to tell them apart).
void writeThumbnail(const QString& size, const QString& file, const QString& mtime) {
    QImage image(size.size() * 10, 32, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setText(QStringLiteral("Thumb::URI"), FreedesktopThumbnails::uriOf(file));
    image.setText(QStringLiteral("Thumb::MTime"), mtime);
    QDir().mkpath(QFileInfo(cachePath(size, file)).absolutePath());
    QVERIFY(image.save(cachePath(size, file), "PNG"));
}

// The file's modification time in whole seconds, as the rules write it, and as tumbler does.
QString mtimeOf(const QString& file, qint64 offset = 0) {
    return QString::number(QFileInfo(file).lastModified().toSecsSinceEpoch() + offset);
}

QString tumblerMtimeOf(const QString& file) {
    return mtimeOf(file) + QStringLiteral(".028505");
}

// The service's side of org.freedesktop.thumbnails.Thumbnailer1, as tumbler answers it: it supports fonts, and
// when it makes a thumbnail it writes it to the cache and sends Finished to the caller alone.
class Thumbnailer {
public:
    enum class Mode { Makes, Fails, Silent };

    explicit Thumbnailer(Mode mode)
        : m_object([this](const QDBusMessage& call) { return answer(call); }), m_mode(mode) {}

    // A failure says this, this many times.
    QString errorText = QStringLiteral("unsupported");
    int errors = 1;

    bool serve() { return m_peer.serve(kService, kPath, &m_object); }
    QStringList members() const { return m_object.members(); }

private:
    std::optional<QDBusMessage> answer(const QDBusMessage& call) {
        const QString member = call.member();
        if (member == QLatin1String("GetSupported"))
            return call.createReply(QVariantList{QStringList{"file", "file"},
                                                 QStringList{"application/x-font-ttf", "image/png"}});
        if (member == QLatin1String("GetFlavors"))
            return call.createReply(QVariantList{QStringList{"normal", "large", "x-large", "xx-large"}});
        if (member != QLatin1String("Queue"))
            return call.createReply();
        const quint32 handle = 7;
        if (m_mode == Mode::Silent)
            return call.createReply(QVariantList{handle});
        const QString uri = call.arguments().at(0).toStringList().value(0);
        const QString file = QUrl(uri).toLocalFile();
        if (m_mode == Mode::Makes && call.arguments().at(2).toString() == QLatin1String("x-large"))
            writeThumbnail(QStringLiteral("x-large"), file, tumblerMtimeOf(file));
        m_peer.bus().send(call.createReply(QVariantList{handle}));
        auto signal = [&](const QString& name, const QVariantList& arguments) {
            QDBusMessage message = QDBusMessage::createTargetedSignal(call.service(), kPath, kService, name);
            message.setArguments(arguments);
            m_peer.bus().send(message);
        };
        if (m_mode == Mode::Makes)
            signal(QStringLiteral("Ready"), {handle, QStringList(uri)});
        else
            for (int i = errors - 1; i >= 0; --i) // the request's own last: others' come while it waits
                signal(QStringLiteral("Error"), {handle + quint32(i), QStringList(uri), 1, errorText});
        signal(QStringLiteral("Finished"), {handle});
        return std::nullopt; // the reply went first
    }

    FakeBusPeer m_peer{QStringLiteral("thumbnailer")};
    FakeDBusService m_object;
    Mode m_mode;
};

} // namespace

class TestFileThumbnails : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QDir(cacheRoot()).removeRecursively();
        m_file = testsupport::testRoot() + QStringLiteral("/fonts/face one.ttf");
        QDir().mkpath(QFileInfo(m_file).absolutePath());
        testsupport::writeAll(m_file, "font");
    }

    // A current cached thumbnail is taken as it is, the larger size first; nothing is asked.
    void currentCacheEntry() {
        Thumbnailer service(Thumbnailer::Mode::Makes);
        QVERIFY(service.serve());
        writeThumbnail(QStringLiteral("large"), m_file, mtimeOf(m_file));
        QCOMPARE(thumbnail({"font/ttf"}).width(), 50);
        writeThumbnail(QStringLiteral("x-large"), m_file, mtimeOf(m_file));
        QCOMPARE(thumbnail({"font/ttf"}).width(), 70);
        QVERIFY(service.members().isEmpty());
    }

    // A stale entry (another modification time) is not taken: the service makes one in the largest size it
    // offers of the two, for the type name it knows (an alias here).
    void staleEntryIsMadeAgain() {
        Thumbnailer service(Thumbnailer::Mode::Makes);
        QVERIFY(service.serve());
        writeThumbnail(QStringLiteral("x-large"), m_file, mtimeOf(m_file, -60));
        QCOMPARE(thumbnail({"font/ttf", "application/x-font-ttf"}).width(), 70);
        QVERIFY(service.members().contains("org.freedesktop.thumbnails.Thumbnailer1.Queue"));
    }

    // A peer's error text reaches the log shortened, and a flood of errors no more often than requests were made.
    // (Before none(): its last case starts the real service, which then holds the name.)
    void errorsLoggedWithinBounds() {
        Thumbnailer service(Thumbnailer::Mode::Fails);
        service.errorText = QString(1024 * 1024, u'e');
        service.errors = 20;
        QVERIFY(service.serve());
        LogCapture log(QStringLiteral("app.marlune.desktop"));
        QVERIFY(thumbnail({"application/x-font-ttf"}).isNull());
        const QStringList lines = log.messages(QtInfoMsg).filter(QStringLiteral("thumbnailer"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().size() < 2 * FreedesktopThumbnails::kLoggedChars,
                 qPrintable(QString::number(lines.constFirst().size())));
    }

    // None when the service cannot make one, does not take the type, says nothing in time (the request is then
    // taken back), or is not on the bus.
    void none() {
        {
            Thumbnailer service(Thumbnailer::Mode::Fails);
            QVERIFY(service.serve());
            QVERIFY(thumbnail({"application/x-font-ttf"}).isNull());
        }
        {
            Thumbnailer service(Thumbnailer::Mode::Makes);
            QVERIFY(service.serve());
            QVERIFY(thumbnail({"application/x-unknown"}).isNull());
            QVERIFY(!service.members().contains("org.freedesktop.thumbnails.Thumbnailer1.Queue"));
        }
        {
            Thumbnailer service(Thumbnailer::Mode::Silent);
            QVERIFY(service.serve());
            QVERIFY(thumbnail({"application/x-font-ttf"}, std::chrono::milliseconds(500)).isNull());
            QTRY_VERIFY(service.members().contains("org.freedesktop.thumbnails.Thumbnailer1.Dequeue"));
        }
        QVERIFY(thumbnail({"application/x-font-ttf"}).isNull());
    }

private:
    QImage thumbnail(const QStringList& types, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // A backend of its own each time: what it learned of an earlier service does not carry over.
        FreedesktopThumbnails thumbnails(QDBusConnection::sessionBus(), {cacheRoot(), limit});
        return QCoro::waitFor(thumbnails.thumbnail(m_file, types));
    }

    QString m_file;
};

QTEST_MAIN(TestFileThumbnails)
#include "test_file_thumbnails.moc"
