// How long a thread's recent waits took until their answer came, and so
// whether its next wait should poll before it sleeps. Polling pays for
// answers that come within a few hundred microseconds, a small transfer's
// or a short queue's: a sleep and a wake-up would cost more than the wait.
// Longer polls hold a processor (or the other half of its core) that the
// thread producing the answer, or another request's, could use: transfers
// of a mebibyte ran faster and cheaper with waiters that slept at once.
#pragma once

#include <chrono>

namespace nt {

class WaitPace {
public:
    // The pace of the calling host thread.
    static WaitPace& OfThisThread();

    // How long the next wait may poll before it sleeps; zero for not at all.
    std::chrono::nanoseconds SpinFor() const;
    // A wait that began `took` before its answer came.
    void Record(std::chrono::nanoseconds took);

private:
    // Unknown until the thread's first wait ends.
    std::chrono::nanoseconds typical_{-1};
};

} // namespace nt
