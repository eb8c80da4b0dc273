/*
 * Turns secrets into keys with Argon2id and recognises the right key afterwards. The cost check
 * returns a message and is separate from the derivation, which does not call it. A derived or
 * unwrapped key is tested by KeyMatches against the check value in the header and, for format 2,
 * against the header's code as well.
 */
#include "client/container/key_derivation.h"

#include "client/container/header_authentication.h"
#include "client/container/host_crypto.h"
#include "client/error/client_error.h"

#include <argon2.h>

#include <cstring>

namespace {

constexpr char CheckLabel[] = "korvane container key check v1";

} // namespace

std::string KdfCostProblem(const KdfCost& cost)
{
    if (cost.time < 1 || cost.time > KdfLimits::MaxTime) {
        return "Argon2id passes must be 1 to " + std::to_string(KdfLimits::MaxTime) + ", not " +
               std::to_string(cost.time);
    }
    if (cost.parallelism < 1 || cost.parallelism > KdfLimits::MaxParallelism) {
        return "Argon2id lanes must be 1 to " + std::to_string(KdfLimits::MaxParallelism) + ", not " +
               std::to_string(cost.parallelism);
    }
    // The lanes were limited to 16 above, so the product is at most 128 and cannot wrap. Four
    // lanes need at least 32 KiB.
    if (cost.memoryKiB < 8 * cost.parallelism || cost.memoryKiB > KdfLimits::MaxMemoryKiB) {
        return "Argon2id memory must be 8 KiB per lane to 4 GiB, not " + std::to_string(cost.memoryKiB) + " KiB";
    }
    // Each cost can be within its own limit while the work is too much: 4 passes over 4 GiB come
    // to exactly 16 GiB and pass, 5 are refused.
    if (uint64_t(cost.time) * cost.memoryKiB > KdfLimits::MaxWorkKiB) {
        return "Argon2id passes times memory must be at most 16 GiB, not " + std::to_string(cost.time) + " x " +
               std::to_string(cost.memoryKiB) + " KiB";
    }
    // An empty text means that the costs are acceptable.
    return "";
}

SecretBytes DeriveKey(const SecretBytes& secret, const ContainerHeader& header)
{
    return DeriveKey(secret, {header.kdfTime, header.kdfMemoryKiB, header.kdfParallelism}, header.salt,
                     header.keyLength);
}

SecretBytes DeriveKey(const SecretBytes& secret, const KdfCost& cost, const std::array<uint8_t, 32>& salt,
                      size_t length)
{
    SecretBytes key(length);
    const int result = argon2id_hash_raw(cost.time, cost.memoryKiB, cost.parallelism, secret.Data(), secret.Size(),
                                         salt.data(), salt.size(), key.Data(), key.Size());
    // Argon2 makes its own parameter checks, and its refusal becomes a Usage error, so a returned
    // key is always a completed derivation.
    if (result != ARGON2_OK) {
        throw ClientError(ClientFault::Usage,
                          std::string("the key derivation refused its parameters: ") + argon2_error_message(result));
    }
    return key;
}

std::array<uint8_t, 32> KeyCheckValue(const SecretBytes& key)
{
    // The label keeps this value distinct from the MAC key, which is also an HMAC under the disk
    // key but over another label.
    return HmacSha256(key.Data(), key.Size(), reinterpret_cast<const uint8_t*>(CheckLabel), std::strlen(CheckLabel));
}

bool KeyMatches(const SecretBytes& key, const ContainerHeader& header)
{
    const std::array<uint8_t, 32> value = KeyCheckValue(key);
    // The check value is compared first, so a wrong key normally ends here without the header
    // being encoded. A format 1 header has no code to verify and is judged by the check value
    // alone.
    return SameBytes(value.data(), header.keyCheck.data(), value.size()) &&
           (!header.HasSlots() || HeaderAuthentic(header, key));
}
