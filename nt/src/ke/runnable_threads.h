// How many emulated threads could be running at this moment, against the
// processors this process may run on. A waiter that spins takes a
// processor; it may only do so while another runnable thread, the one that
// may produce its answer, still has one of its own.
#pragma once

#include <atomic>

namespace nt {

class RunnableThreads {
public:
    static RunnableThreads& Instance();

    // A host thread starts or stops running an emulated thread.
    void Started() { count_.fetch_add(1, std::memory_order_relaxed); }
    void Stopped() { count_.fetch_sub(1, std::memory_order_relaxed); }
    // A thread goes to sleep in a wait, and wakes.
    void Sleeps() { Stopped(); }
    void Wakes() { Started(); }

    // True while the caller and at least one other thread run and every
    // runnable thread has a processor.
    bool SpinningStealsNothing() const;

private:
    RunnableThreads();
    std::atomic<int> count_{0};
    int processors_;
};

} // namespace nt
