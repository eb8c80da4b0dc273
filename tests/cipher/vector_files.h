// Readers for the test vector files in vectors/, each of which names the
// publication its values come from.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/hex.h"

namespace test {

// "<times> <key> <plaintext> <ciphertext>": the plaintext enciphered times
// times in a row gives the ciphertext.
struct BlockVector {
    unsigned long Times;
    Bytes Key;
    Bytes Plaintext;
    Bytes Ciphertext;
};

// A key followed by keystream bytes at given offsets of its output.
struct KeystreamVector {
    Bytes Key;
    std::vector<std::pair<size_t, Bytes>> Samples;
};

std::string VectorPath(const std::string& name);
std::vector<BlockVector> ReadBlockVectors(const std::string& name);
std::vector<KeystreamVector> ReadKeystreamVectors(const std::string& name);

// A vector's block times over, to reach every lane of a vector path.
Bytes RepeatBlock(const Bytes& block, size_t times);

} // namespace test
