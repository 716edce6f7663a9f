// Chinese text in every weight the views use is drawn from one font file: the heavier ones are the regular face
// emboldened. Real fonts (fonts-noto-cjk), the offscreen platform.

#include "platform/FontFaces.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QTest>

#include <fontconfig/fontconfig.h>

namespace {

// Every font file that covers Chinese, as the system's own configuration lists them.
QSet<QString> chineseFontFiles() {
    QSet<QString> files;
    // A configuration separate from the current one the process draws with, so the list holds the
    // installed fonts whatever main() set up before; null loads the default configuration file.
    FcConfig* system = FcConfigCreate();
    FcConfigParseAndLoad(system, nullptr, FcTrue);
    FcConfigBuildFonts(system);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = FcFontList(system, pattern, objects);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        // The string belongs to the pattern, so it is copied before the set is destroyed.
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            files.insert(QString::fromUtf8(reinterpret_cast<const char*>(file)));
    }
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(system);
    return files;
}

// Paths of the files mapped into this process, which include a font file once its face is loaded
// by mapping. Empty if the list can't be read.
QSet<QString> mappedFiles() {
    QSet<QString> files;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype slash = line.indexOf('/');
            // The path starts at the first slash: "7f00-7f10 r--p 0 08:01 5 /a/b.ttc" gives
            // "/a/b.ttc". Mappings without a file have none, and repeated ones merge in the set.
            if (slash >= 0)
                files.insert(QString::fromUtf8(line.mid(slash)));
        }
    }
    return files;
}

// Dark pixels of the text drawn at this weight.
int ink(QFont::Weight weight) {
    QLabel label(QStringLiteral("任务状态待更新"));
    QFont font = label.font();
    font.setPixelSize(24);
    font.setWeight(weight);
    label.setFont(font);
    // Fixed colours keep the 128 threshold in the count below independent of the palette.
    label.setStyleSheet(QStringLiteral("background: white; color: black"));
    label.adjustSize();
    const QImage image = label.grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    return dark;
}

} // namespace

class TestFontFaces : public QObject {
    Q_OBJECT
private slots:
    void chineseTextOfEveryWeightUsesOneFace() {
        const QSet<QString> chinese = chineseFontFiles();
        if (chinese.isEmpty())
            QSKIP("no font that covers Chinese is installed (scripts/bootstrap installs fonts-noto-cjk)");
        const int regular = ink(QFont::Normal);
        QVERIFY(regular > 0);
        // Drawn only to load whatever file each weight picks; a second one would then show among
        // the mappings.
        for (const QFont::Weight weight : {QFont::Medium, QFont::DemiBold, QFont::Bold})
            ink(weight);
        QVERIFY(ink(QFont::Bold) > regular);
        // The intersection drops libraries and other mapped files. No Chinese font mapped fails
        // the check just as two do.
        const QSet<QString> used = mappedFiles() & chinese;
        QVERIFY2(used.size() == 1, qPrintable(QStringList(used.begin(), used.end()).join(u' ')));
    }
};

int main(int argc, char** argv) {
    // Runs before QApplication exists, hence a main() of its own instead of QTEST_MAIN.
    useOneChineseFace();
    QApplication app(argc, argv);
    TestFontFaces test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_font_faces.moc"
