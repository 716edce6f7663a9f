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
    return offset <= size && length <= size - offset;
}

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
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != kByteOrder ||
        header.e_ident[EI_VERSION] != EV_CURRENT || header.e_machine != kMachine)
        return QStringLiteral("is not built for this machine");
    if (header.e_type != ET_DYN)
        return QStringLiteral("is not a shared object");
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
        if (!within(program.p_offset, program.p_filesz, size))
            return QStringLiteral("is cut short: a loadable segment ends at byte %1 of its %2")
                .arg(program.p_offset + program.p_filesz)
                .arg(size);
    }
    if (!loadable)
        return QStringLiteral("has no loadable segment");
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
    // Each library's handle once opened, null after it failed; never closed. Each opens under its own flag, so
    // that a module taking its time to map holds up no other library.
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
    std::call_once(opened->once, [&] { opened->handle = openLibrary(library); });
    if (!opened->handle)
        return nullptr;
    const auto function = reinterpret_cast<QFunctionPointer>(::dlsym(opened->handle, name));
    if (!function)
        qCWarning(lcApp).noquote() << "Library" << library << "has no" << name;
    return function;
}
