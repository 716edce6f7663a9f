/*
 * Checks, opens and questions shared objects at run time. function() is the common path:
 * handleOf() opens a library once, by way of openLibrary(), which reads a file's ELF headers with
 * unfit() before dlopen() maps it. table() builds on that: it finds the module's mapped segments,
 * checks that the entry lies in them, calls it, and then checks the table it answers step by step.
 * Each step there relies on the one before, so their order matters. The handles live in a static
 * map shared by all callers.
 */
#include "platform/ModuleLibrary.h"

#include "platform/BesideExecutable.h"
#include "platform/Log.h"

#include <QFile>
#include <QMutex>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "the machine's ELF code is not known here"
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

// More program headers than any module of ours has by far; the table is read whole.
constexpr Elf64_Half kMaxProgramHeaders = 256;

// Whether [offset, offset + length) lies within a file of size bytes, without overflow.
bool within(quint64 offset, quint64 length, quint64 size) {
    // Subtracting from size cannot wrap, while offset + length could. With size 100, offset 90 and
    // length 20, 20 <= 10 is false.
    return offset <= size && length <= size - offset;
}

// Fills the whole buffer or fails: a short read goes on where it stopped, an interrupted one is
// repeated, and the end of the file (0 bytes) before length is reached is a failure.
bool readAt(int fd, void* buffer, size_t length, off_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, bytes, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

void* openLibrary(const QString& library) {
    // A system library's bare name is the system loader's to find; a path (an empty one, for an executable whose
    // folder is unknown, among them) is a file of ours, checked before it is mapped.
    const bool path = library.isEmpty() || library.contains(QLatin1Char('/'));
    // An empty path is stopped here, because unfit() cannot open it; glibc's dlopen() would answer
    // the main program for an empty name.
    if (const QString why = path ? ModuleLibrary::unfit(library) : QString(); !why.isEmpty()) {
        qCWarning(lcApp).noquote() << "Library" << library << "not loaded:" << why;
        return nullptr;
    }
    // dlopen rather than QLibrary, which would try other names and folders first (<bin>/haswell/). Every symbol
    // bound now: a library that cannot run fails here, not at its first call.
    void* const handle = ::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        qCWarning(lcApp).noquote() << "Library" << library << "did not load:" << ::dlerror();
    return handle;
}

// Each library's handle once opened, null after it failed; never closed. Each opens under its own flag, so that
// a module taking its time to map holds up no other library.
void* handleOf(const QString& library) {
    // Held by pointer in the map because a once_flag can be neither copied nor moved. Entries are
    // not erased, so the pointer taken under the lock stays good after it is released.
    struct Opened {
        std::once_flag once;
        void* handle = nullptr;
    };
    static QMutex mutex;
    static std::unordered_map<QString, std::unique_ptr<Opened>> libraries;
    Opened* opened = nullptr;
    {
        const QMutexLocker lock(&mutex);
        std::unique_ptr<Opened>& slot = libraries[library];
        if (!slot)
            slot = std::make_unique<Opened>();
        opened = slot.get();
    }
    // Runs without the mutex. Others asking for the same library wait here until the handle is
    // set. A failed open returns normally, so the flag counts as done and the null is not tried
    // again.
    std::call_once(opened->once, [&] { opened->handle = openLibrary(library); });
    return opened->handle;
}

// A loadable segment of a library as mapped.
struct Segment {
    // The range is half-open: end is the first address past the segment.
    quintptr begin = 0;
    quintptr end = 0;
    bool readable = false;
    bool code = false;
};

// Goes from the dlopen() handle to the loader's record of the library, then looks for the same
// object among all loaded ones to read its program headers. Empty when it is not found, which
// makes every inSegment() test fail.
std::vector<Segment> segmentsOf(void* handle) {
    struct Search {
        const link_map* map = nullptr;
        std::vector<Segment> segments;
    } search;
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return {};
    search.map = map;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_addr != s->map->l_addr || !info->dlpi_name || !s->map->l_name ||
                std::strcmp(info->dlpi_name, s->map->l_name) != 0)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& program = info->dlpi_phdr[i];
                if (program.p_type != PT_LOAD)
                    continue;
                // Addresses in the headers are relative to where the library was loaded. Loaded at
                // 0x70000000, a segment with p_vaddr 0x1000 and p_memsz 0x500 covers 0x70001000 up
                // to, not including, 0x70001500.
                const quintptr begin = info->dlpi_addr + program.p_vaddr;
                s->segments.push_back({begin, begin + program.p_memsz, (program.p_flags & PF_R) != 0,
                                       (program.p_flags & PF_X) != 0});
            }
            // A non-zero answer ends the walk: the library has been found.
            return 1;
        },
        &search);
    return search.segments;
}

// Whether [address, address + length) lies within one segment, executable (code) or readable.
bool inSegment(const std::vector<Segment>& segments, const void* address, quintptr length, bool code) {
    // A range that runs from one segment into the next is refused, even when both are readable. In
    // a segment ending at 0x2000, address 0x1ff8 has room for 8 bytes but not for 16.
    const auto at = reinterpret_cast<quintptr>(address);
    for (const Segment& segment : segments) {
        if ((code ? segment.code : segment.readable) && at >= segment.begin && at < segment.end &&
            length <= segment.end - at)
            return true;
    }
    return false;
}

} // namespace

QString ModuleLibrary::unfit(const QString& path) {
    // Not blocking on a FIFO of that name: only a regular file goes further.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QStringLiteral("cannot be opened: ") + qt_error_string(errno);
    const auto close = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    const quint64 size = quint64(st.st_size);
    Elf64_Ehdr header{};
    if (size < sizeof header || !readAt(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return QStringLiteral("is not an ELF file");
    // The fields below are read as 64-bit ones in this machine's byte order, which holds only once
    // these bytes agree.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != kByteOrder ||
        header.e_ident[EI_VERSION] != EV_CURRENT || header.e_machine != kMachine)
        return QStringLiteral("is not built for this machine");
    if (header.e_type != ET_DYN)
        return QStringLiteral("is not a shared object");
    // The table is read as an array of Elf64_Phdr, so its entries must have that very size. The
    // cap bounds the allocation below: 256 entries of 56 bytes are 14336 bytes.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        header.e_phnum > kMaxProgramHeaders)
        return QStringLiteral("has no usable program headers");
    const quint64 tableBytes = quint64(header.e_phnum) * sizeof(Elf64_Phdr);
    if (!within(header.e_phoff, tableBytes, size))
        return QStringLiteral("is cut short: its program headers end past its %1 bytes").arg(size);
    std::vector<Elf64_Phdr> programs(header.e_phnum);
    if (!readAt(fd, programs.data(), size_t(tableBytes), off_t(header.e_phoff)))
        return QStringLiteral("cannot be read");
    bool loadable = false;
    for (const Elf64_Phdr& program : programs) {
        if (program.p_type != PT_LOAD)
            continue;
        loadable = true;
        // p_filesz rather than p_memsz: what a segment has in memory beyond its file bytes is
        // filled with zeros and needs nothing from the file.
        if (!within(program.p_offset, program.p_filesz, size))
            return QStringLiteral("is cut short: a loadable segment ends at byte %1 of its %2")
                .arg(program.p_offset + program.p_filesz)
                .arg(size);
    }
    if (!loadable)
        return QStringLiteral("has no loadable segment");
    // No section table is fine, since loading goes by segments. One that is announced must fit:
    // linkers usually put it near the end, so it shows a cut that spares the segments.
    if (header.e_shoff != 0) {
        // A count of 0 with a table present keeps the real count in the first entry: that one at least is there.
        const quint64 sections = header.e_shnum != 0 ? header.e_shnum : 1;
        if (header.e_shentsize != sizeof(Elf64_Shdr) ||
            !within(header.e_shoff, sections * sizeof(Elf64_Shdr), size))
            return QStringLiteral("is cut short: its section headers end past its %1 bytes").arg(size);
    }
    return {};
}

QFunctionPointer ModuleLibrary::entry(const QString& module) {
    return function(besideExecutable(QStringLiteral("lib") + module + QStringLiteral(".so")), kEntry);
}

QFunctionPointer ModuleLibrary::function(const QString& library, const char* name) {
    void* const handle = handleOf(library);
    if (!handle)
        return nullptr;
    const auto function = reinterpret_cast<QFunctionPointer>(::dlsym(handle, name));
    if (!function)
        qCWarning(lcApp).noquote() << "Library" << library << "has no" << name;
    return function;
}

const void* ModuleLibrary::table(const QString& module, quint32 abi, quint32 size) {
    const QString path = besideExecutable(QStringLiteral("lib") + module + QStringLiteral(".so"));
    const QFunctionPointer entry = function(path, kEntry);
    if (!entry)
        return nullptr; // logged
    const auto refuse = [&path](const QString& why) -> const void* {
        qCWarning(lcApp).noquote() << "Module" << path << "not used:" << why;
        return nullptr;
    };
    // function() has already opened this path, so handleOf() only returns the kept handle.
    const std::vector<Segment> segments = segmentsOf(handleOf(path));
    // dlsym() also searches the libraries a module links, so the name may come from one of those.
    // This must be settled before the entry is called.
    if (!inSegment(segments, reinterpret_cast<const void*>(entry), 1, true))
        return refuse(QStringLiteral("its entry %1 is no function of its own").arg(QLatin1String(kEntry)));
    const void* const table = reinterpret_cast<const void* (*)()>(entry)();
    if (!table)
        return refuse(QStringLiteral("its entry answered no table"));
    // Only the header's bytes are checked at first, as its size field cannot be read before that.
    // The full size is checked once the header agrees with the app's.
    if (!inSegment(segments, table, sizeof(ModuleTableHeader), false))
        return refuse(QStringLiteral("its table lies outside it"));
    ModuleTableHeader header;
    std::memcpy(&header, table, sizeof header);
    if (header.abi != abi)
        return refuse(QStringLiteral("its table has layout %1, the app's is %2").arg(header.abi).arg(abi));
    if (header.size != size)
        return refuse(QStringLiteral("its table is %1 bytes, the app's %2").arg(header.size).arg(size));
    if (!inSegment(segments, table, size, false))
        return refuse(QStringLiteral("its table lies outside it"));
    const auto* const first = static_cast<const char*>(table) + sizeof(ModuleTableHeader);
    // The header takes 8 bytes and a pointer 8: a table of 32 bytes has (32 - 8) / 8 = 3
    // factories.
    const quint32 count = (size - quint32(sizeof(ModuleTableHeader))) / quint32(sizeof(QFunctionPointer));
    for (quint32 i = 0; i < count; ++i) {
        QFunctionPointer factory = nullptr;
        std::memcpy(&factory, first + i * sizeof(QFunctionPointer), sizeof factory);
        if (!factory)
            return refuse(QStringLiteral("its factory %1 is null").arg(i));
        if (!inSegment(segments, reinterpret_cast<const void*>(factory), 1, true))
            return refuse(QStringLiteral("its factory %1 points outside its code").arg(i));
    }
    return table;
}
