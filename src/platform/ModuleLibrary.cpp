#include "platform/ModuleLibrary.h"

#include "platform/BesideExecutable.h"
#include "platform/Log.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

QFunctionPointer ModuleLibrary::entry(const QString& name, const char* symbol) {
    static QMutex mutex;
    // Each module's handle, or null after it failed once; never closed.
    static QHash<QString, void*> libraries;
    const QMutexLocker lock(&mutex);
    auto found = libraries.find(name);
    if (found == libraries.end()) {
        const QString path = besideExecutable(QStringLiteral("lib") + name + QStringLiteral(".so"));
        void* handle = nullptr;
        if (const QString why = unfit(path); !why.isEmpty()) {
            qCWarning(lcApp).noquote() << "Module" << name << "not loaded:" << path << why;
        } else {
            // The exact file, as dlopen takes a path: QLibrary would try other folders first (<bin>/haswell/).
            // Every symbol bound now: a module that cannot run fails here, not at its first call.
            handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                qCWarning(lcApp).noquote() << "Module" << name << "did not load:" << ::dlerror();
        }
        found = libraries.insert(name, handle);
    }
    if (!*found)
        return nullptr;
    const auto function = reinterpret_cast<QFunctionPointer>(::dlsym(*found, symbol));
    if (!function)
        qCWarning(lcApp) << "Module" << name << "has no" << symbol;
    return function;
}
