// A short spin before a thread sleeps: when what it waits for comes within
// microseconds, as a queued request's answer often does, the thread goes on
// without the cost of being put to sleep and woken again.
#pragma once

#include <chrono>
#include <thread>

namespace nt {

// Polls `ready` for up to 200 microseconds; true as soon as it answers
// true. The first stretch only pauses the processor, so a quick answer
// costs no system call; after that the processor is given to other
// threads between polls.
template <class Ready>
bool SpinBriefly(Ready ready)
{
    constexpr auto Limit = std::chrono::microseconds(200);
    constexpr int PausingPolls = 2000;
    constexpr int PollsPerClockRead = 32;
    for (int poll = 0; poll < PausingPolls; ++poll) {
        if (ready()) {
            return true;
        }
        __builtin_ia32_pause();
    }
    auto until = std::chrono::steady_clock::now() + Limit;
    for (int poll = 1;; ++poll) {
        if (ready()) {
            return true;
        }
        std::this_thread::yield();
        if (poll % PollsPerClockRead == 0 && std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

} // namespace nt
