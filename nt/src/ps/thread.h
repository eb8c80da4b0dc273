// Thread objects: system threads on host threads, and the emulated threads
// that user-mode code runs on.
#pragma once

#include "ke/wait_word.h"
#include "ob/object.h"

#include <functional>

namespace nt {
class ThreadState;
}

struct _KTHREAD {
    DISPATCHER_HEADER Header;
    nt::ThreadState* State;
};

namespace nt {

// Unwinds a host thread that ends through PsTerminateSystemThread or power-off.
struct ThreadTermination {
    NTSTATUS exitStatus;
};

class ThreadState final : public ObjectState {
public:
    PEPROCESS process = nullptr; // referenced
    KPRIORITY priority = 8;
    ULONG_PTR id = 0;
    bool system = false;
    WaitWord wake; // what the thread's waits sleep on
};

// Creates a thread object of `process` (referenced by the thread).
PKTHREAD CreateThreadObject(PEPROCESS process, bool system);
// The emulated thread of the calling host thread; aborts when there is none.
ThreadState& CurrentThreadState();
PKTHREAD CurrentThreadOrNull();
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
// Marks a thread as ended: its object becomes signalled.
void EndThreadObject(PKTHREAD thread);

} // namespace nt
