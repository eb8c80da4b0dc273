// The openssl command as the reference for the block ciphers in ECB mode.
#pragma once

#include <string>

#include "tests/support/hex.h"

namespace test {

// cipher is an openssl name such as "aes-128-ecb" or "sm4-ecb"; data is a
// whole number of blocks. Fails the calling test when openssl fails.
Bytes OpensslEcb(const std::string& cipher, const Bytes& key, const Bytes& data, bool encrypt);

} // namespace test
