/*
 * Wraps and unwraps a disk key with the two halves of a 64-byte wrapping key: the first drives the
 * XOR stream, the second the HMAC check. XOR undoes itself, so ApplyStream serves both directions.
 * The check covers the enciphered bytes, so it is made after the stream when wrapping and before
 * it when unwrapping.
 */
#include "client/container/key_wrap.h"

#include "client/container/host_crypto.h"

#include <cstring>
#include <vector>

namespace {

constexpr char StreamLabel[] = "korvane key slot stream v2";
constexpr size_t Half = KeyWrapKeyLength / 2;

// XORs `length` bytes of HKDF-Expand(key, StreamLabel) into `bytes`.
void ApplyStream(const uint8_t* key, uint8_t* bytes, size_t length)
{
    Sha256Digest block{};
    std::vector<uint8_t> input;
    for (size_t done = 0, round = 1; done < length; ++round) {
        // The first round has no previous block to feed in. A 64-byte key takes two rounds: the
        // label and 1, then the first block, the label and 2.
        input.assign(done == 0 ? block.end() : block.begin(), block.end());
        input.insert(input.end(), StreamLabel, StreamLabel + std::strlen(StreamLabel));
        input.push_back(static_cast<uint8_t>(round));
        block = HmacSha256(key, Half, input.data(), input.size());
        for (size_t i = 0; i < block.size() && done < length; ++i, ++done) {
            bytes[done] ^= block[i];
        }
    }
    WipeBytes(block.data(), block.size());
    WipeBytes(input.data(), input.size());
}

Sha256Digest Check(const SecretBytes& wrappingKey, const uint8_t* stored, size_t length)
{
    return HmacSha256(wrappingKey.Data() + Half, Half, stored, length);
}

} // namespace

void WrapKey(const SecretBytes& wrappingKey, const SecretBytes& key, uint8_t* wrapped)
{
    std::memcpy(wrapped, key.Data(), key.Size());
    ApplyStream(wrappingKey.Data(), wrapped, key.Size());
    const Sha256Digest check = Check(wrappingKey, wrapped, key.Size());
    std::memcpy(wrapped + key.Size(), check.data(), check.size());
}

SecretBytes UnwrapKey(const SecretBytes& wrappingKey, const uint8_t* wrapped, size_t length)
{
    // Check reads bytes 32 to 63 of the wrapping key, so a shorter one must be turned away first.
    if (wrappingKey.Size() != KeyWrapKeyLength) {
        return {};
    }
    const Sha256Digest check = Check(wrappingKey, wrapped, length);
    if (!SameBytes(check.data(), wrapped + length, check.size())) {
        return {};
    }
    SecretBytes key(length);
    std::memcpy(key.Data(), wrapped, length);
    ApplyStream(wrappingKey.Data(), key.Data(), length);
    return key;
}
