// The kernel's side of a thread: which one the calling host thread runs,
// its priority, and the word its waits sleep on. The process manager's
// thread state extends it with the thread's process and identity.
#pragma once

#include "ke/wait_word.h"
#include "ntkernel.h"

namespace nt {

class KernelThread {
public:
    KPRIORITY priority = 8;
    WaitWord wake; // what the thread's waits sleep on
};

} // namespace nt

struct _KTHREAD {
    DISPATCHER_HEADER Header;
    nt::KernelThread* State;
};

namespace nt {

// Unwinds a host thread that ends through PsTerminateSystemThread or power-off.
struct ThreadTermination {
    NTSTATUS exitStatus;
};

PKTHREAD CurrentThreadOrNull();
// The emulated thread of the calling host thread; aborts when there is none.
PKTHREAD CurrentThread();
// Binds the calling host thread to `thread` for the lifetime of the scope.
class ThreadBinding {
public:
    explicit ThreadBinding(PKTHREAD thread);
    ~ThreadBinding();
    ThreadBinding(const ThreadBinding&) = delete;
    ThreadBinding& operator=(const ThreadBinding&) = delete;

private:
    PKTHREAD previous_;
};

} // namespace nt
