// The stacks of the running system threads, so that the verifier can look
// for secrets that driver code left in a frame below a thread's stack
// pointer, where a later frame may never overwrite them.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace nt {

class SystemStacks {
public:
    static SystemStacks& Instance();

    // The calling thread's stack is visited by ForEach while this lives.
    class Entry {
    public:
        Entry();
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        char* top_ = nullptr;
        size_t size_ = 0;
    };

    // Visits a copy of the deepest-used end of each stack: the part nearest
    // its top, where the frames of a worker and what they left lie.
    void ForEach(const std::function<void(const void* bytes, size_t size)>& visit) const;

private:
    struct Range {
        char* top;
        size_t size;
    };
    mutable std::mutex lock_;
    std::vector<Range> ranges_; // guarded by lock_
};

} // namespace nt
