// Random keys and data; the seed of each run is reported on failure.
#pragma once

#include <cstdint>
#include <random>

#include "tests/support/hex.h"

namespace test {

class RandomBytes {
public:
    RandomBytes();
    Bytes Next(size_t count);
    uint32_t NextWord();
    uint64_t Seed() const { return seed_; }

private:
    uint64_t seed_;
    std::mt19937_64 engine_;
};

} // namespace test
