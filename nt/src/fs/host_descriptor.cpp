/*
 * Closes the held descriptor on destruction and before a move assignment takes over another, so
 * that replacing a descriptor does not leak it.
 */
#include "fs/host_descriptor.h"

#include <unistd.h>

namespace nt {

HostDescriptor::~HostDescriptor()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

HostDescriptor& HostDescriptor::operator=(HostDescriptor&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

} // namespace nt
