/*
 * Joins directory paths fixed at compile time, or for screenshots one found at run time, with the
 * caller's tail; nothing adds a separator or checks that the result exists.
 */
#include "TestPaths.h"

#include <QFileInfo>

namespace {

QString joined(const char* base, QStringView tail) {
    return QString::fromUtf8(base).append(tail);
}

} // namespace

namespace testpaths {

QString sourceDir(QStringView tail) {
    return joined(MARLUNE_SOURCE_DIR, tail);
}

QString buildDir(QStringView tail) {
    return joined(MARLUNE_BUILD_DIR, tail);
}

QString binDir(QStringView tail) {
    return joined(MARLUNE_BIN_DIR, tail);
}

QString testBinDir(QStringView tail) {
    return joined(MARLUNE_TEST_BIN_DIR, tail);
}

QString voiceTestModelDir(QStringView tail) {
    return joined(MARLUNE_VOICE_TEST_MODEL_DIR, tail);
}

QString screenshotDir(QStringView tail) {
    // Resolved once, on the first call; each caller appends to its own copy, so the kept folder
    // stays unchanged.
    static const QString folder =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath() +
        QStringLiteral("/screenshots");
    return QString(folder).append(tail);
}

} // namespace testpaths
