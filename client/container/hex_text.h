// Bytes as hex text and back, for keys on command lines, in pipes and in
// key files. The caller owns the memory on both sides, so that a key can
// stay in wiped storage all the way.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes 2 × length lower-case digits for `bytes` at `text`.
void WriteHex(const uint8_t* bytes, size_t length, char* text);
// Reads 2 × length digits of either case at `text` into `bytes`; false at a
// character that is no hex digit, with `bytes` then partly written.
bool ReadHex(const char* text, size_t length, uint8_t* bytes);
