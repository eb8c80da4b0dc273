/*
 * Reads the text files of test vectors into structs, in file order, so tests can pick an example
 * by its index. Both readers get their lines from DataLines, which drops empty lines and those
 * starting with '#', then split them at whitespace and decode the hex. A file that cannot be
 * opened throws instead of giving an empty list that would let a loop over it pass.
 */
#include "tests/cipher/vector_files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

namespace {

std::vector<std::string> DataLines(const std::string& name)
{
    std::ifstream file(VectorPath(name));
    if (!file) {
        throw std::runtime_error("cannot open " + VectorPath(name));
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

std::string VectorPath(const std::string& name)
{
    return std::string(KORVANE_TEST_SOURCE_DIR) + "/vectors/" + name;
}

std::vector<BlockVector> ReadBlockVectors(const std::string& name)
{
    std::vector<BlockVector> vectors;
    for (const std::string& line : DataLines(name)) {
        std::istringstream fields(line);
        BlockVector v;
        std::string key, plaintext, ciphertext;
        fields >> v.Times >> key >> plaintext >> ciphertext;
        v.Key = FromHex(key);
        v.Plaintext = FromHex(plaintext);
        v.Ciphertext = FromHex(ciphertext);
        vectors.push_back(v);
    }
    return vectors;
}

std::vector<KeystreamVector> ReadKeystreamVectors(const std::string& name)
{
    std::vector<KeystreamVector> vectors;
    for (const std::string& line : DataLines(name)) {
        std::istringstream fields(line);
        std::string first, hex;
        fields >> first >> hex;
        // A "key" line starts a new vector, and each later line adds a sample to the newest one:
        // "key 00ff" and then "16 a1b2" give one vector with a sample at offset 16.
        if (first == "key") {
            vectors.push_back({FromHex(hex), {}});
        } else if (!vectors.empty()) {
            // Offsets are decimal, and stoul throws if the first word does not start with a
            // number.
            vectors.back().Samples.emplace_back(std::stoul(first), FromHex(hex));
        } else {
            throw std::runtime_error(name + ": keystream bytes before the first key");
        }
    }
    return vectors;
}

Bytes RepeatBlock(const Bytes& block, size_t times)
{
    Bytes bytes;
    for (size_t i = 0; i < times; ++i) {
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
}

} // namespace test
