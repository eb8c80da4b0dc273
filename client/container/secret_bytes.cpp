/*
 * Holds a secret in one heap block that has a single owner and is overwritten before it is freed.
 */
#include "client/container/secret_bytes.h"

#include "client/container/host_crypto.h"

SecretBytes::SecretBytes(size_t size) : bytes_(new uint8_t[size]()), size_(size), capacity_(size) {}

SecretBytes::~SecretBytes()
{
    Wipe();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_)
{
    other.size_ = other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Without this test, assigning an object to itself would wipe its own secret.
    if (this != &other) {
        Wipe();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

void SecretBytes::Shrink(size_t size)
{
    if (size < size_) {
        // The block keeps its size and only size_ drops, so capacity_ must stay as it is for Wipe
        // to cover the whole block later.
        WipeBytes(bytes_.get() + size, capacity_ - size);
        size_ = size;
    }
}

void SecretBytes::Wipe()
{
    if (bytes_) {
        WipeBytes(bytes_.get(), capacity_);
    }
}
