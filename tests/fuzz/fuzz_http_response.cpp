// The HTTP/1.1 response reader of every exchange on any bytes: fed whole and in pieces of a size the input picks
// (a connection may cut an answer anywhere), it reaches the same outcome, hands out no more body than it was
// given and never more than it announced. A first byte of 128 or more also makes the head's bound small enough
// for the inputs to reach it.

#include "platform/HttpResponseReader.h"

#include <cstdlib>

namespace {

struct Outcome {
    bool failed = false;
    bool complete = false;
    int status = 0;
    QByteArray body;
    qint64 announced = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome read(QByteArrayView input, qsizetype step, qsizetype headBound) {
    HttpResponseReader reader(headBound);
    Outcome out;
    for (qsizetype at = 0; at < input.size() && !out.failed; at += step)
        out.failed = !reader.feed(input.sliced(at, std::min(step, input.size() - at)), &out.body);
    if (!out.failed)
        out.complete = reader.finish();
    out.status = reader.headReady() ? reader.status() : 0;
    if (out.failed)
        out.body.clear(); // what came before the fault depends on where the bytes were cut
    else
        out.announced = reader.announcedBodyBytes();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype step = 1 + data[0] % 61;
    const qsizetype headBound = data[0] < 128 ? HttpResponseReader::kMaxHeadBytes : 16 * (data[0] - 127);
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const Outcome whole = read(input, std::max<qsizetype>(1, input.size()), headBound);
    const Outcome pieces = read(input, step, headBound);
    if (!(whole == pieces) || whole.body.size() > input.size() || whole.announced < whole.body.size())
        std::abort();
    return 0;
}
