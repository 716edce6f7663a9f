#include "platform/CodexLauncher.h"

namespace {

// Until the terminal backend lands nothing can be opened or started: callers show their failure text.
class UnavailableCodexLauncher final : public CodexLauncher {
public:
    QCoro::Task<bool> ensureServer() override { co_return false; }
    QCoro::Task<bool> openThread(QString, std::optional<QString>) override { co_return false; }
};

} // namespace

CodexLauncher& CodexLauncher::shared() {
    static UnavailableCodexLauncher launcher;
    return launcher;
}
