// The few cryptographic services the container code takes from the host
// system's own library (OpenSSL on Linux, the system's cryptography API on
// Windows), so that reading a header and checking a key are one text on
// both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(const uint8_t* bytes, size_t length);
Sha256Digest HmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* bytes, size_t length);

// Bytes from the system's cryptographic generator; false when it has none.
bool RandomBytes(uint8_t* bytes, size_t length);

// Compares in a time that does not depend on where the bytes differ.
bool SameBytes(const uint8_t* first, const uint8_t* second, size_t length);

// Overwrites with zeros in a way the compiler does not drop.
void WipeBytes(void* bytes, size_t length);
