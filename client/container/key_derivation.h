// From a passphrase or a key file's contents to the disk key: Argon2id with
// the header's salt and costs, then a check value that recognises the key
// without revealing it.
#pragma once

#include "client/container/container_header.h"
#include "client/container/kdf_cost.h"
#include "client/container/secret_bytes.h"

#include <array>
#include <cstdint>
#include <string>

// What is wrong with the costs, or empty when they are within KdfLimits
// and libargon2's own (at least 8 KiB of memory per lane).
std::string KdfCostProblem(const KdfCost& cost);

// Argon2id (version 0x13) of `secret` under the header's salt and costs, as
// many bytes as the header's key length. Throws ClientError (Usage) when
// libargon2 refuses the costs.
SecretBytes DeriveKey(const SecretBytes& secret, const ContainerHeader& header);
// The same under a key slot's salt and costs, `length` bytes.
SecretBytes DeriveKey(const SecretBytes& secret, const KdfCost& cost, const std::array<uint8_t, 32>& salt,
                      size_t length);

// HMAC-SHA256 of a fixed label under the key: a value of the key alone that
// reveals nothing about it and differs from any other use of the key.
std::array<uint8_t, 32> KeyCheckValue(const SecretBytes& key);

// Whether `key` is the one the header's check value was made from (and,
// for a header with key slots, whether the header is authentic under it).
bool KeyMatches(const SecretBytes& key, const ContainerHeader& header);
