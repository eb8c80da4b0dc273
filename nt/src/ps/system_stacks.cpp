#include "ps/system_stacks.h"

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace nt {

namespace {

// A worker's frames, and the driver's below them, take a few KiB; sanitizer
// builds take several times that.
constexpr size_t ScannedBytes = 256 * 1024;

} // namespace

SystemStacks& SystemStacks::Instance()
{
    static SystemStacks stacks;
    return stacks;
}

SystemStacks::Entry::Entry()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        top_ = static_cast<char*>(low) + size;
        size_ = size;
        SystemStacks& stacks = Instance();
        std::lock_guard guard(stacks.lock_);
        stacks.ranges_.push_back({top_, size_});
    }
    pthread_attr_destroy(&attributes);
}

SystemStacks::Entry::~Entry()
{
    if (top_ == nullptr) {
        return;
    }
    SystemStacks& stacks = Instance();
    std::lock_guard guard(stacks.lock_);
    auto place = std::find_if(stacks.ranges_.begin(), stacks.ranges_.end(),
                              [this](const Range& range) { return range.top == top_; });
    if (place != stacks.ranges_.end()) {
        stacks.ranges_.erase(place);
    }
}

void SystemStacks::ForEach(const std::function<void(const void*, size_t)>& visit) const
{
    std::vector<Range> ranges;
    {
        std::lock_guard guard(lock_);
        ranges = ranges_;
    }
    // Read through the process's memory file: the threads run on, and a
    // sanitizer would take the redzones of their live frames for a fault.
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        return;
    }
    std::vector<char> copy(ScannedBytes);
    for (const Range& range : ranges) {
        const size_t size = std::min(range.size, ScannedBytes);
        // An address is an offset in the file; on 32-bit hosts most lie
        // beyond what a 32-bit off_t holds.
        const auto at = static_cast<off64_t>(reinterpret_cast<uintptr_t>(range.top - size));
        const ssize_t got = ::pread64(memory, copy.data(), size, at);
        if (got > 0) {
            visit(copy.data(), static_cast<size_t>(got));
        }
    }
    ::close(memory);
}

} // namespace nt
