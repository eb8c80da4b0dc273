// A short spin before a thread sleeps: when what it waits for comes within
// microseconds, as a queued request's answer often does, the thread goes on
// without the cost of being put to sleep and woken again.
#pragma once

#include <chrono>
#include <thread>

namespace nt {

// Polls `ready` for up to 200 microseconds, giving the processor to
// other threads in between; true as soon as it answers true.
template <class Ready>
bool SpinBriefly(Ready ready)
{
    constexpr auto Limit = std::chrono::microseconds(200);
    auto until = std::chrono::steady_clock::now() + Limit;
    do {
        if (ready()) {
            return true;
        }
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

} // namespace nt
