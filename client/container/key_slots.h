// Key slots of a format 2 header: filling one for a secret, and finding the
// disk key with a secret.
#pragma once

#include "client/container/container_header.h"
#include "client/container/secret_bytes.h"

#include <string>

// A slot for `secret` with a new salt and the given costs, holding
// `diskKey` wrapped under the secret's Argon2id key. Throws ClientError:
// Usage for refused costs, Io without random bytes.
KeySlot MakeKeySlot(const SecretBytes& secret, SecretKind kind, const KdfCost& cost, const SecretBytes& diskKey);

// The disk key that `secret` unwraps from the slot, or an empty one.
SecretBytes OpenKeySlot(const KeySlot& slot, const SecretBytes& secret, size_t keyLength);

// The disk key that `secret` gives for the header, with the slot it opened
// (-1 for a format 1 header, whose key is derived from the secret itself).
// A format 2 header must then be authentic under that key. Throws
// ClientError: WrongKey when the secret opens nothing, NotContainer for
// a header that was changed since its key holder wrote it.
struct FoundKey {
    SecretBytes key;
    int slot = -1;
};
FoundKey FindDiskKey(const ContainerHeader& header, const SecretBytes& secret, const std::string& path);

// The random key of a new format 2 container. Throws ClientError (Io).
SecretBytes NewDiskKey(size_t length);
