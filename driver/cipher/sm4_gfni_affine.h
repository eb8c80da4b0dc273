// The SM4 S-box as the Galois-field instructions compute it: an affine map
// into the AES field, and there an inversion followed by a second affine map
// (Post of the AES-instruction form with the AES S-box's own affine step
// folded in). The instructions take each affine map as an 8 x 8 bit matrix
// in a 64-bit word and a constant byte; both are derived here at compile
// time and checked against the SM4 S-box.
#pragma once

#include "driver/cipher/sm4_aes_affine.h"

struct Sm4AffineMatrix {
    ULONGLONG Matrix;
    UCHAR Constant;
};

namespace sm4_gfni_affine {

constexpr Sm4ByteTable AfterInverse = sm4_aes_affine::MakeAfter(sm4_aes_affine::AesInverse);

// Output bit i of the instruction is the parity of byte 7 - i of the matrix
// AND the input byte, XOR bit i of the constant.
constexpr Sm4AffineMatrix MatrixOf(const Sm4ByteTable& map)
{
    ULONGLONG matrix = 0;
    for (int i = 0; i < 8; ++i) {
        ULONG row = 0;
        for (int j = 0; j < 8; ++j) {
            row |= (((map.Value[1u << j] ^ map.Value[0]) >> i) & 1u) << j;
        }
        matrix |= ULONGLONG(row) << (8 * (7 - i));
    }
    return {matrix, map.Value[0]};
}

constexpr UCHAR Apply(const Sm4AffineMatrix& affine, UCHAR x)
{
    UCHAR y = 0;
    for (int i = 0; i < 8; ++i) {
        const ULONG row = ULONG(affine.Matrix >> (8 * (7 - i))) & 0xFF;
        y |= UCHAR((__builtin_popcount(row & x) & 1) << i);
    }
    return UCHAR(y ^ affine.Constant);
}

constexpr bool MatrixGivesMap(const Sm4ByteTable& map)
{
    const Sm4AffineMatrix affine = MatrixOf(map);
    for (ULONG x = 0; x < 256; ++x) {
        if (Apply(affine, UCHAR(x)) != map.Value[x]) {
            return false;
        }
    }
    return true;
}

constexpr bool ComposesToSm4Sbox()
{
    const Sm4AffineMatrix before = MatrixOf(sm4_aes_affine::Pre);
    const Sm4AffineMatrix after = MatrixOf(AfterInverse);
    for (ULONG x = 0; x < 256; ++x) {
        if (Apply(after, sm4_aes_affine::AesInverse.Value[Apply(before, UCHAR(x))]) != Sm4Sbox.Value[x]) {
            return false;
        }
    }
    return true;
}

static_assert(MatrixGivesMap(sm4_aes_affine::Pre), "the map into the AES field must be affine");
static_assert(MatrixGivesMap(AfterInverse), "the map after the inversion must be affine");
static_assert(ComposesToSm4Sbox());

} // namespace sm4_gfni_affine

inline constexpr Sm4AffineMatrix Sm4GfniBefore = sm4_gfni_affine::MatrixOf(sm4_aes_affine::Pre);
inline constexpr Sm4AffineMatrix Sm4GfniAfter = sm4_gfni_affine::MatrixOf(sm4_gfni_affine::AfterInverse);
