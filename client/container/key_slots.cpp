/*
 * Turns a user's secret into a container's disk key. With slots, the secret and a slot's own salt
 * and costs give a wrapping key, and that key opens the stored random disk key; without slots, the
 * derived key is the disk key itself. MakeKeySlot and OpenKeySlot must derive the wrapping key
 * alike, or a filled slot could not be opened again. A slot that does not open gives an empty key,
 * which FindDiskKey turns into a ClientError once no slot is left to try.
 */
#include "client/container/key_slots.h"

#include "client/container/host_crypto.h"
#include "client/container/key_derivation.h"
#include "client/container/key_wrap.h"
#include "client/error/client_error.h"

namespace {

SecretBytes RandomSecret(size_t length, const char* what)
{
    SecretBytes bytes(length);
    if (!RandomBytes(bytes.Data(), length)) {
        throw ClientError(ClientFault::Io, std::string("no random bytes for ") + what);
    }
    return bytes;
}

std::string SecretWord(SecretKind kind)
{
    return kind == SecretKind::KeyFile ? "key file" : "passphrase";
}

} // namespace

// A wrong secret does not throw here: it derives some other wrapping key, the check in UnwrapKey
// fails, and the empty result lets FindDiskKey go on to the next slot.
SecretBytes OpenKeySlot(const KeySlot& slot, const SecretBytes& secret, size_t keyLength)
{
    const SecretBytes wrappingKey = DeriveKey(secret, slot.cost, slot.salt, KeyWrapKeyLength);
    return UnwrapKey(wrappingKey, slot.wrapped.data(), keyLength);
}

SecretBytes NewDiskKey(size_t length)
{
    return RandomSecret(length, "the disk key");
}

KeySlot MakeKeySlot(const SecretBytes& secret, SecretKind kind, const KdfCost& cost, const SecretBytes& diskKey)
{
    const std::string problem = KdfCostProblem(cost);
    if (!problem.empty()) {
        throw ClientError(ClientFault::Usage, problem);
    }
    KeySlot slot;
    slot.secret = kind;
    slot.cost = cost;
    if (!RandomBytes(slot.salt.data(), slot.salt.size())) {
        throw ClientError(ClientFault::Io, "no random bytes for the salt");
    }
    const SecretBytes wrappingKey = DeriveKey(secret, cost, slot.salt, KeyWrapKeyLength);
    // A 32-byte disk key takes 64 bytes in the slot: the enciphered key, then its 32-byte check.
    slot.wrappedLength = static_cast<uint32_t>(WrappedKeyLength(diskKey.Size()));
    WrapKey(wrappingKey, diskKey, slot.wrapped.data());
    return slot;
}

FoundKey FindDiskKey(const ContainerHeader& header, const SecretBytes& secret, const std::string& path)
{
    FoundKey found;
    if (!header.HasSlots()) {
        found.key = DeriveKey(secret, header);
        if (!KeyMatches(found.key, header)) {
            throw ClientError(ClientFault::WrongKey, "wrong " + SecretWord(header.secret) + " for " + path +
                                                         " (its key check value does not match)");
        }
        return found;
    }
    // Each slot in use costs one key derivation, as salt and costs are its own. found.slot is set
    // on every try, so it names the right slot only once a key was found: with slots 0 and 2 in
    // use and a secret for 2, it goes from 0 to 2.
    for (size_t i = 0; i < header.slots.size() && found.key.Empty(); ++i) {
        if (header.slots[i].InUse()) {
            found.key = OpenKeySlot(header.slots[i], secret, header.keyLength);
            found.slot = static_cast<int>(i);
        }
    }
    if (found.key.Empty()) {
        const bool passphrases = header.Takes(SecretKind::Passphrase);
        const bool keyFiles = header.Takes(SecretKind::KeyFile);
        const std::string what = passphrases && keyFiles ? "passphrase or key file"
                                 : passphrases           ? "passphrase"
                                                         : "key file";
        throw ClientError(ClientFault::WrongKey, header.SlotsInUse() == 0
                                                     ? path + " has no key slot in use: no secret opens it"
                                                     : "wrong " + what + " for " + path + " (it opens none of its " +
                                                           std::to_string(header.SlotsInUse()) + " key slots)");
    }
    // For a slotted header the match includes the header authentication.
    if (!KeyMatches(found.key, header)) {
        // The slot's check has already accepted the secret, so a mismatch here is laid to the
        // header and not reported as WrongKey.
        throw ClientError(ClientFault::NotContainer,
                          path +
                              " is not a usable container: its header has been altered (the header "
                              "authentication does not match; korvane header restore puts back a backup)");
    }
    return found;
}
