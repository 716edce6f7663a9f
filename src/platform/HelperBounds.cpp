#include "platform/HelperBounds.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The bytes of address space mapped now; 0 when unknown.
rlim_t mappedNow() {
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return 0;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return read && pageSize > 0 ? rlim_t(pages) * rlim_t(pageSize) : 0;
}

// Whether pid has ended: gone, or ended and not yet reaped by its own parent (a zombie still answers kill(0)).
bool hasEnded(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* stat = std::fopen(path, "re");
    if (!stat)
        return errno == ENOENT;
    char line[512];
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The state follows the name, which ends at the last ')' (a name may hold one).
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

} // namespace

namespace HelperBounds {

void limitAddressSpace(qint64 growthBytes) {
    rlimit limit{};
    if (growthBytes < 0 || ::getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    rlim_t wanted = mappedNow() + rlim_t(growthBytes);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        wanted = limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= wanted)
        return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_AS, &limit);
}

void endWithParent(int signal) {
    ::prctl(PR_SET_PDEATHSIG, signal);
    const char* told = std::getenv(kParentPidVariable);
    if (!told)
        return;
    char* end = nullptr;
    const long parent = std::strtol(told, &end, 10);
    // Another parent than the one told is a program between the two (a wrapper script), not an adoption,
    // while the one told is still there.
    const bool gone =
        end != told && *end == '\0' && parent > 0 && ::getppid() != pid_t(parent) && hasEnded(pid_t(parent));
    ::unsetenv(kParentPidVariable);
    // Adopted already: the signal asked for above would never come.
    if (gone)
        _exit(128 + signal);
}

void endAfter(qint64 milliseconds) {
    // Past the step's own time: the step's own deadline, where it keeps one, comes first.
    ::alarm(unsigned(std::max<qint64>(milliseconds, 0) / 1000 + 2));
}

void runOn() {
    ::alarm(0);
}

bool writeAll(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.sliced(n);
    }
    return true;
}

} // namespace HelperBounds
