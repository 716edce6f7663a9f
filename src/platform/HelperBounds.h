#pragma once

#include <QByteArrayView>

#include <csignal>

// The bounds a reader of outside files puts on itself as it starts (marlune-archive and marlune-pdfcheck build
// this file into themselves): a read that expands without end costs that process its memory or its life and
// never the app's, and a helper nobody waits for any more goes on its own. POSIX only; no Qt object is needed.
namespace HelperBounds {

// Lets the address space grow by growthBytes past what this process maps now (its libraries; under
// AddressSanitizer, the shadow's terabytes), so the bound is the same in every build. An allocation past it
// fails. A lower limit already set stays.
void limitAddressSpace(qint64 growthBytes);
// Ends this process with signal when the thread of the app that started it goes (the thread, not the process:
// each helper's starting thread waits for it). Given the parent's pid (kParentPidVariable, which ChildProcess
// sets for a child that endsWithParent), one whose parent died before it could ask for that ends at once; the
// variable is then taken out of the environment, so that what this process starts does not inherit it.
void endWithParent(int signal = SIGKILL);
constexpr const char* kParentPidVariable = "MARLUNE_PARENT_PID";
// Ends this process (SIGALRM) two seconds after milliseconds, one step's time, unless endAfter or runOn is
// called again first.
void endAfter(qint64 milliseconds);
// Takes back the last endAfter: the process waits for its next step as long as it likes.
void runOn();
// Writes all of bytes to standard output; false when that failed (the reader went).
bool writeAll(QByteArrayView bytes);

} // namespace HelperBounds
