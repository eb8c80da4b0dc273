/*
 * Counts the processors this process may use and tells waiters whether polling would take one from
 * a runnable thread.
 */
#include "ke/runnable_threads.h"

#include <sched.h>
#include <thread>

namespace nt {

RunnableThreads& RunnableThreads::Instance()
{
    static RunnableThreads census;
    return census;
}

RunnableThreads::RunnableThreads()
{
    // The processors the process is allowed, which taskset narrows.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    processors_ = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                      : int(std::thread::hardware_concurrency());
}

bool RunnableThreads::SpinningStealsNothing() const
{
    // With 4 processors, counts 2 to 4 answer true; at 5 some thread already lacks one.
    int runnable = count_.load(std::memory_order_relaxed);
    return runnable >= 2 && runnable <= processors_;
}

} // namespace nt
