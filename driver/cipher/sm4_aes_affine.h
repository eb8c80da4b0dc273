// The SM4 S-box is an affine map, an inversion in GF(2^8) and the same affine
// map again. Its field is isomorphic to the AES field, so the S-box equals
// Post(AesSbox(Pre(x))) for two affine byte maps Pre and Post, and the AES
// instruction computes the middle step. Each affine map is given as two
// 16-entry tables, one per nibble, for byte shuffles. Everything here is
// derived at compile time and checked against the SM4 S-box.
#pragma once

#include "driver/cipher/sm4_tables.h"

struct Sm4NibbleTables {
    UCHAR Low[16];
    UCHAR High[16];
};

namespace sm4_aes_affine {

constexpr ULONG SmFieldPolynomial = 0x1F5; // x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1
constexpr ULONG AesFieldPolynomial = 0x11B;

// The SM4 affine map: output bit 7 - k is the parity of Rows[k] AND x.
constexpr UCHAR SmAffineRows[8] = {0xD3, 0xE9, 0xF4, 0x7A, 0x3D, 0x9E, 0x4F, 0xA7};
constexpr UCHAR SmAffineConstant = 0xD3;

constexpr UCHAR Multiply(UCHAR a, UCHAR b, ULONG polynomial)
{
    ULONG x = a;
    ULONG product = 0;
    for (ULONG y = b; y != 0; y >>= 1) {
        if (y & 1) {
            product ^= x;
        }
        x <<= 1;
        if (x & 0x100) {
            x ^= polynomial;
        }
    }
    return UCHAR(product);
}

constexpr UCHAR SmAffine(UCHAR x)
{
    UCHAR y = 0;
    for (int k = 0; k < 8; ++k) {
        y |= UCHAR((__builtin_popcount(SmAffineRows[k] & x) & 1) << (7 - k));
    }
    return UCHAR(y ^ SmAffineConstant);
}

constexpr UCHAR RotateByte(UCHAR x, int bits)
{
    return UCHAR((x << bits) | (x >> (8 - bits)));
}

// Inversion in the AES field, with 0 taken to 0.
constexpr Sm4ByteTable MakeAesInverse()
{
    Sm4ByteTable inverse{};
    for (ULONG x = 1; x < 256; ++x) {
        for (ULONG y = 1; y < 256; ++y) {
            if (Multiply(UCHAR(x), UCHAR(y), AesFieldPolynomial) == 1) {
                inverse.Value[x] = UCHAR(y);
                break;
            }
        }
    }
    return inverse;
}

constexpr Sm4ByteTable AesInverse = MakeAesInverse();

constexpr Sm4ByteTable MakeAesSbox()
{
    Sm4ByteTable box{};
    for (ULONG x = 0; x < 256; ++x) {
        const UCHAR inverse = AesInverse.Value[x];
        box.Value[x] = UCHAR(inverse ^ RotateByte(inverse, 1) ^ RotateByte(inverse, 2) ^ RotateByte(inverse, 3) ^
                             RotateByte(inverse, 4) ^ 0x63);
    }
    return box;
}

// Image of the SM4 field's generator in the AES field: a root there of the
// SM4 field polynomial.
constexpr UCHAR FindRoot()
{
    for (ULONG beta = 2; beta < 256; ++beta) {
        UCHAR value = 0;
        UCHAR power = 1;
        for (int i = 0; i <= 8; ++i) {
            if (SmFieldPolynomial & (1u << i)) {
                value ^= power;
            }
            power = Multiply(power, UCHAR(beta), AesFieldPolynomial);
        }
        if (value == 0) {
            return UCHAR(beta);
        }
    }
    return 0;
}

// The field isomorphism followed after the SM4 affine map.
constexpr Sm4ByteTable MakePre()
{
    const UCHAR beta = FindRoot();
    Sm4ByteTable pre{};
    for (ULONG x = 0; x < 256; ++x) {
        const UCHAR a = SmAffine(UCHAR(x));
        UCHAR image = 0;
        UCHAR power = 1;
        for (int i = 0; i < 8; ++i) {
            if (a & (1u << i)) {
                image ^= power;
            }
            power = Multiply(power, beta, AesFieldPolynomial);
        }
        pre.Value[x] = image;
    }
    return pre;
}

constexpr Sm4ByteTable AesSbox = MakeAesSbox();
constexpr Sm4ByteTable Pre = MakePre();

// The map that, after Pre and then `middle` (a step in the AES field),
// completes the SM4 S-box.
constexpr Sm4ByteTable MakeAfter(const Sm4ByteTable& middle)
{
    Sm4ByteTable after{};
    for (ULONG x = 0; x < 256; ++x) {
        after.Value[middle.Value[Pre.Value[x]]] = Sm4Sbox.Value[x];
    }
    return after;
}

constexpr Sm4ByteTable Post = MakeAfter(AesSbox);

constexpr Sm4NibbleTables Split(const Sm4ByteTable& map)
{
    Sm4NibbleTables tables{};
    for (ULONG n = 0; n < 16; ++n) {
        tables.Low[n] = map.Value[n];
        tables.High[n] = UCHAR(map.Value[n << 4] ^ map.Value[0]);
    }
    return tables;
}

constexpr bool SplitsExactly(const Sm4ByteTable& map)
{
    const Sm4NibbleTables tables = Split(map);
    for (ULONG x = 0; x < 256; ++x) {
        if (map.Value[x] != (tables.Low[x & 15] ^ tables.High[x >> 4])) {
            return false;
        }
    }
    return true;
}

constexpr bool ComposesToSm4Sbox()
{
    for (ULONG x = 0; x < 256; ++x) {
        if (Post.Value[AesSbox.Value[Pre.Value[x]]] != Sm4Sbox.Value[x]) {
            return false;
        }
    }
    return true;
}

static_assert(AesSbox.Value[0x00] == 0x63 && AesSbox.Value[0x53] == 0xED);
static_assert(SplitsExactly(Pre), "the map before the AES S-box must be affine");
static_assert(SplitsExactly(Post), "the map after the AES S-box must be affine");
static_assert(ComposesToSm4Sbox());

} // namespace sm4_aes_affine

inline constexpr Sm4NibbleTables Sm4PreAffine = sm4_aes_affine::Split(sm4_aes_affine::Pre);
inline constexpr Sm4NibbleTables Sm4PostAffine = sm4_aes_affine::Split(sm4_aes_affine::Post);
