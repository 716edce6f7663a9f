#pragma once

#include "platform/FileReveal.h"

#include <QStringList>

// Records every file it is asked to reveal.
class FakeFileReveal final : public FileReveal {
public:
    void reveal(const QString& filePath) override { revealed << filePath; }

    QStringList revealed;
};
