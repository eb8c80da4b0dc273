/*
 * Implements the container code's digest, MAC, random, comparison and wiping calls on OpenSSL,
 * with no state kept here between calls.
 */
#include "client/container/host_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <limits>

Sha256Digest Sha256(const uint8_t* bytes, size_t length)
{
    Sha256Digest digest{};
    SHA256(bytes, length, digest.data());
    return digest;
}

Sha256Digest HmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* bytes, size_t length)
{
    Sha256Digest value{};
    unsigned int written = value.size();
    HMAC(EVP_sha256(), key, static_cast<int>(keyLength), bytes, length, value.data(), &written);
    return value;
}

bool RandomBytes(uint8_t* bytes, size_t length)
{
    // RAND_bytes takes an int count, so a larger request is filled in pieces. A failure part way
    // returns false with the earlier pieces already written, and a zero length succeeds at once.
    while (length > 0) {
        const size_t piece = std::min<size_t>(length, std::numeric_limits<int>::max());
        if (RAND_bytes(bytes, static_cast<int>(piece)) != 1) {
            return false;
        }
        bytes += piece;
        length -= piece;
    }
    return true;
}

bool SameBytes(const uint8_t* first, const uint8_t* second, size_t length)
{
    // CRYPTO_memcmp reports only equal or different, with no ordering as memcmp has.
    return CRYPTO_memcmp(first, second, length) == 0;
}

void WipeBytes(void* bytes, size_t length)
{
    OPENSSL_cleanse(bytes, length);
}
