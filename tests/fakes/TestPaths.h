#pragma once

#include <QString>
#include <QStringView>

// Where the build put what the tests run and write, each followed by tail (a "/name" or empty). Only TestPaths.cpp
// is given the checkout's and the build folder's absolute paths: every other test source compiles the same in any
// checkout, so a compiler cache made in one serves a clone elsewhere.
namespace testpaths {
// The checkout.
QString sourceDir(QStringView tail = {});
// The build folder.
QString buildDir(QStringView tail = {});
// The app and its helpers (the app finds them beside itself).
QString binDir(QStringView tail = {});
// The fakes and the tests' own tools.
QString testBinDir(QStringView tail = {});
// The speech-model set the voice_model fixture writes at test time.
QString voiceTestModelDir(QStringView tail = {});
// Screenshots a suite keeps: "screenshots" beside the running test executable.
QString screenshotDir(QStringView tail = {});
} // namespace testpaths
