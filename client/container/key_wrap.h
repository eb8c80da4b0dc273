// A disk key enciphered under a key slot's own keys, encrypt-then-MAC: the
// key XORed with a key stream, HKDF-Expand (RFC 5869) with HMAC-SHA256 under
// the slot's enciphering key, then HMAC-SHA256 under its checking key over
// what is stored. The check tells a wrong secret from the right one; each
// slot's keys come from its own new salt, so no stream serves twice. Only
// HMAC-SHA256 is needed, which the host's crypto library gives on every
// system the container code builds for.
#pragma once

#include "client/container/secret_bytes.h"

#include <cstddef>
#include <cstdint>

// The enciphering key, then the checking key.
constexpr size_t KeyWrapKeyLength = 64;

// The wrapped length of a key of `length` bytes: the key and its check.
constexpr size_t WrappedKeyLength(size_t length)
{
    return length + 32;
}

// Writes WrappedKeyLength(key.Size()) bytes to `wrapped`.
void WrapKey(const SecretBytes& wrappingKey, const SecretBytes& key, uint8_t* wrapped);

// The key of `length` bytes, or an empty one when the check fails: the
// wrapping key is not the one it was wrapped under.
SecretBytes UnwrapKey(const SecretBytes& wrappingKey, const uint8_t* wrapped, size_t length);
