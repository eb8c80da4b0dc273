/*
 * Runs SM4 with table lookups, two blocks at a time and then a possible odd one, using the round
 * keys in the order given. CryptGroup loads all its blocks before it stores any, so a buffer can
 * be processed in place.
 */
#include "driver/cipher/sm4_portable.h"

#include "driver/cipher/sm4_tables.h"

namespace {

// Blocks that run through the rounds side by side, so that the table
// lookups of one block overlap those of the others.
constexpr ULONG Lanes = 2;

// Each byte has its own table, and XOR joins the four partial results into the round's output
// word.
inline ULONG RoundFunction(ULONG value)
{
    return Sm4Tables.Value[0][value >> 24] ^ Sm4Tables.Value[1][(value >> 16) & 0xFF] ^
           Sm4Tables.Value[2][(value >> 8) & 0xFF] ^ Sm4Tables.Value[3][value & 0xFF];
}

template <ULONG Count>
inline VOID CryptGroup(const ULONG* roundKeys, const UCHAR* input, UCHAR* output)
{
    ULONG x[Count][4];
    for (ULONG b = 0; b < Count; ++b) {
        for (ULONG w = 0; w < 4; ++w) {
            x[b][w] = Sm4LoadWord(input + 16 * b + 4 * w);
        }
    }
    for (ULONG round = 0; round < 32; round += 4) {
        for (ULONG step = 0; step < 4; ++step) {
            const ULONG key = roundKeys[round + step];
            for (ULONG b = 0; b < Count; ++b) {
                ULONG* s = x[b];
                // Overwrites the oldest word; after four steps the indices line up again.
                s[step] ^= RoundFunction(s[(step + 1) & 3] ^ s[(step + 2) & 3] ^ s[(step + 3) & 3] ^ key);
            }
        }
    }
    for (ULONG b = 0; b < Count; ++b) {
        for (ULONG w = 0; w < 4; ++w) {
            // The last four words leave in reverse order, as SM4 requires.
            Sm4StoreWord(x[b][3 - w], output + 16 * b + 4 * w);
        }
    }
}

} // namespace

VOID Sm4CryptBlocksPortable(const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output)
{
    for (; blocks >= Lanes; blocks -= Lanes, input += 16 * Lanes, output += 16 * Lanes) {
        CryptGroup<Lanes>(roundKeys, input, output);
    }
    for (; blocks > 0; --blocks, input += 16, output += 16) {
        CryptGroup<1>(roundKeys, input, output);
    }
}
