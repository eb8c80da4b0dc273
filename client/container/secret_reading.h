// Reading a secret from a descriptor: a passphrase descriptor or the
// terminal.
#pragma once

#include "client/container/secret_bytes.h"

#include <cstddef>
#include <string>

// No secret is longer: a key file or a passphrase of more is refused.
constexpr size_t MaxSecretBytes = 1 << 20;

// Reads the whole secret from `fd`, or up to a newline when `line`. A
// secret longer than MaxSecretBytes is refused rather than cut short.
// Throws ClientError: Io when the read fails, Usage when it is too long.
SecretBytes ReadSecret(int fd, bool line, const std::string& what);

// The first `length` bytes of `read`, a buffer of MaxSecretBytes + 1 bytes;
// refused as too long when they fill it.
SecretBytes WholeSecret(SecretBytes read, size_t length, const std::string& what);
