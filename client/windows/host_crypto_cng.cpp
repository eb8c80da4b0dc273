// The container code's cryptography from the system's own library
// (bcrypt.dll), so that korvane.exe carries no crypto library of its own.
#include "client/container/host_crypto.h"

#include <windows.h>

#include <bcrypt.h>

namespace {

// One SHA-256 computation, keyed for HMAC when `key` is given; an all-zero
// digest when the system refuses, which matches no stored digest or check.
Sha256Digest Hash(const uint8_t* key, size_t keyLength, const uint8_t* bytes, size_t length)
{
    Sha256Digest digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                    key != nullptr ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0) != 0) {
        return digest;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key), static_cast<ULONG>(keyLength), 0) ==
        0) {
        if (BCryptHashData(hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(length), 0) != 0 ||
            BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) {
            digest.fill(0);
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return digest;
}

} // namespace

Sha256Digest Sha256(const uint8_t* bytes, size_t length)
{
    return Hash(nullptr, 0, bytes, length);
}

Sha256Digest HmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* bytes, size_t length)
{
    return Hash(key, keyLength, bytes, length);
}

bool RandomBytes(uint8_t* bytes, size_t length)
{
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool SameBytes(const uint8_t* first, const uint8_t* second, size_t length)
{
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) {
        difference |= first[i] ^ second[i];
    }
    return difference == 0;
}

void WipeBytes(void* bytes, size_t length)
{
    SecureZeroMemory(bytes, length);
}
