// Thread objects: system threads on host threads, and the emulated threads
// that user-mode code runs on.
#pragma once

#include "ke/kernel_thread.h"
#include "ob/object.h"

#include <functional>

namespace nt {

class ThreadState final : public ObjectState, public KernelThread {
public:
    PEPROCESS process = nullptr; // referenced
    ULONG_PTR id = 0;
    bool system = false;
};

// Creates a thread object of `process` (referenced by the thread).
PKTHREAD CreateThreadObject(PEPROCESS process, bool system);
ThreadState& ThreadStateOf(PKTHREAD thread);
// The emulated thread of the calling host thread; aborts when there is none.
ThreadState& CurrentThreadState();
// Marks a thread as ended: its object becomes signalled.
void EndThreadObject(PKTHREAD thread);

} // namespace nt
