// A module as another build, or a broken one, might be: its entry and table laid out as FAKE_TABLE says. Built
// once per fault into a shared object of its own (tests/platform/CMakeLists.txt). The table is written out here
// rather than taken from a module's header, as another build's would be.

#include <QtGlobal>

namespace {

struct Table {
    quint32 abi;
    quint32 size;
    void* (*player)(const void* source);
};

[[maybe_unused]] void* noPlayer(const void*) {
    return nullptr;
}

constexpr quint32 kAbi = 1; // the media module's

#define FAKE_fit 1
#define FAKE_null_table 2
#define FAKE_null_player 3
#define FAKE_other_abi 4
#define FAKE_other_size 5
#define FAKE_wild_player 6
#define FAKE_data_entry 7
#define FAKE_player_in_data 8
#define FAKE_CHOSEN_(name) FAKE_##name
#define FAKE_CHOSEN(name) FAKE_CHOSEN_(name)
#define FAKE FAKE_CHOSEN(FAKE_TABLE)

#if FAKE == FAKE_player_in_data
// Writable data, not code: a table whose factory points here would jump into it.
char g_notCode[64] = {1};
#endif

#if FAKE != FAKE_data_entry && FAKE != FAKE_null_table
const Table kTable {
#if FAKE == FAKE_other_abi
    kAbi + 1,
#else
    kAbi,
#endif
#if FAKE == FAKE_other_size
        sizeof(Table) + sizeof(void*),
#else
        sizeof(Table),
#endif
#if FAKE == FAKE_null_player
        nullptr,
#elif FAKE == FAKE_wild_player
        reinterpret_cast<void* (*)(const void*)>(quintptr(0x10)),
#elif FAKE == FAKE_player_in_data
    reinterpret_cast<void* (*)(const void*)>(g_notCode),
#else
    noPlayer,
#endif
};
#endif

} // namespace

#if FAKE == FAKE_data_entry
// The entry's name on a table, not a function: calling it would run the table's bytes.
extern "C" Q_DECL_EXPORT const Table marlune_module{kAbi, sizeof(Table), noPlayer};
#elif FAKE == FAKE_null_table
extern "C" Q_DECL_EXPORT const Table* marlune_module() {
    return nullptr;
}
#else
extern "C" Q_DECL_EXPORT const Table* marlune_module() {
    return &kTable;
}
#endif
