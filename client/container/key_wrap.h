// A disk key enciphered under a key slot's own key: AES-256 key wrap with
// padding, whose integrity check tells a wrong secret from the right one.
#pragma once

#include "client/container/secret_bytes.h"

#include <cstddef>
#include <cstdint>

constexpr size_t KeyWrapKeyLength = 32;

// The wrapped length of a key of `length` bytes: whole 8-byte blocks and one
// more for the check.
constexpr size_t WrappedKeyLength(size_t length)
{
    return (length + 7) / 8 * 8 + 8;
}

// Writes WrappedKeyLength(key.Size()) bytes to `wrapped`. Throws
// ContainerError (Io) when the library fails.
void WrapKey(const SecretBytes& wrappingKey, const SecretBytes& key, uint8_t* wrapped);

// The key of `length` bytes, or an empty one when the check fails: the
// wrapping key is not the one it was wrapped under.
SecretBytes UnwrapKey(const SecretBytes& wrappingKey, const uint8_t* wrapped, size_t length);
