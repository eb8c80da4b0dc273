/*
 * Remembers, per host thread, which emulated thread it runs, and keeps the count of runnable
 * threads in step. Bindings nest: each scope restores what it replaced, so scopes must end in
 * reverse order on the host thread that opened them.
 */
#include "ke/kernel_thread.h"

#include "ke/kernel_state.h"
#include "ke/runnable_threads.h"

#include <cstdio>
#include <cstdlib>

namespace nt {
namespace {

thread_local PKTHREAD currentThread = nullptr;

} // namespace

PKTHREAD CurrentThreadOrNull()
{
    return currentThread;
}

PKTHREAD CurrentThread()
{
    if (currentThread == nullptr) {
        std::fprintf(stderr, "platform: a kernel routine was called from a host thread that runs no emulated thread\n");
        std::abort();
    }
    return currentThread;
}

// A host thread counts as runnable from its first binding to its last.
ThreadBinding::ThreadBinding(PKTHREAD thread) : previous_(currentThread)
{
    // Only the outermost binding counts: binding B inside A calls Started once, for A.
    if (previous_ == nullptr && thread != nullptr) {
        RunnableThreads::Instance().Started();
    }
    currentThread = thread;
}

ThreadBinding::~ThreadBinding()
{
    // Inner scopes have restored currentThread by now, so this tests the same thread the
    // constructor did, and Stopped matches Started.
    if (previous_ == nullptr && currentThread != nullptr) {
        RunnableThreads::Instance().Stopped();
    }
    currentThread = previous_;
}

} // namespace nt

using namespace nt;

PKTHREAD KeGetCurrentThread()
{
    return CurrentThread();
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
