// The kernel's side of a thread: which one runs, and its priority.
#include "kernel_state.h"
#include "ps/thread.h"

using namespace nt;

PKTHREAD KeGetCurrentThread()
{
    CurrentThreadState();
    return CurrentThreadOrNull();
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority)
{
    std::lock_guard guard(Kernel().dispatcherLock);
    KPRIORITY previous = thread->State->priority;
    thread->State->priority = priority;
    return previous;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread)
{
    std::lock_guard guard(Kernel().dispatcherLock);
    return thread->State->priority;
}
