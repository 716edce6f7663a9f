/*
 * Writes bytes by count, so embedded zero bytes do not end the output.
 */
#include "app/StandardOutput.h"

#include <cstdio>

void StandardOutput::write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
