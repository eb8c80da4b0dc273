/*
 * Draws bytes and words from one engine, so the same seed and order of calls give the same values.
 */
#include "tests/support/random_bytes.h"

namespace test {

// Relies on seed_ being declared before engine_, as members are initialised in declaration order.
RandomBytes::RandomBytes() : seed_(std::random_device{}()), engine_(seed_) {}

Bytes RandomBytes::Next(size_t count)
{
    Bytes bytes(count);
    for (uint8_t& b : bytes) {
        b = uint8_t(engine_());
    }
    return bytes;
}

uint32_t RandomBytes::NextWord()
{
    return uint32_t(engine_());
}

} // namespace test
