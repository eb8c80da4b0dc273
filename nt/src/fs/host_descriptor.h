// A host file descriptor, closed when its owner goes.
#pragma once

#include <utility>

namespace nt {

class HostDescriptor {
public:
    HostDescriptor() = default;
    // Takes ownership. A negative value, such as the result of a failed open, is accepted and
    // leaves nothing to close.
    explicit HostDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~HostDescriptor();
    HostDescriptor(HostDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    HostDescriptor& operator=(HostDescriptor&& other) noexcept;
    HostDescriptor(const HostDescriptor&) = delete;
    HostDescriptor& operator=(const HostDescriptor&) = delete;

    // Lends the descriptor: the caller must not close it or use it after this object has gone.
    int Get() const { return descriptor_; }
    bool IsOpen() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

} // namespace nt
