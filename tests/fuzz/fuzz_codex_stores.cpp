// The followed topics and the completion reminders as stored in the user defaults: any bytes decode or are
// refused, and a record that decodes survives encode → decode unchanged, its bytes stable.

#include "codex/CodexStores.h"

#include <cstdlib>

namespace {

template <typename T> void roundTrip(const QByteArray& bytes) {
    const std::optional<T> record = T::decode(bytes);
    if (!record)
        return;
    const QByteArray encoded = record->encode();
    const std::optional<T> again = T::decode(encoded);
    if (!again || !(*again == *record) || again->encode() != encoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    roundTrip<FollowedTopics>(bytes);
    roundTrip<CompletionReminders>(bytes);
    return 0;
}
