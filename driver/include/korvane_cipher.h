// The driver's sector cipher, for its users outside the driver too (offline
// conversion, the cipher command, the benchmarks): the cipher types a mount
// names, the key lengths they take, and the context that transforms a
// disk's data.
#pragma once

#include "mbedtls/aes.h"
#include "ntkernel.h"

// The transform a disk's data passes through, as a mount names it.
enum CipherType : ULONG {
    CipherTypeNone = 0,
    CipherTypeStream = 1,
    CipherTypeAes = 2,
    CipherTypeAesAlternate = 3, // the same transform as CipherTypeAes
    CipherTypeSm4 = 4,
};

// The key lengths of the block ciphers. SM4 takes the first 16 bytes of a
// longer key; the byte stream takes a key of any length.
constexpr ULONG CipherAes128KeyLength = 16;
constexpr ULONG CipherAes192KeyLength = 24;
constexpr ULONG CipherAes256KeyLength = 32;
constexpr ULONG CipherSm4KeyLength = 16;

// The byte stream's keystream comes in rows of 256 bytes, one for each of
// the 256 offsets a key's permutation can give; row R of a key starts at
// StreamRowLength * R.
constexpr ULONG StreamRowLength = 256;
constexpr ULONG StreamRowsLength = StreamRowLength * 256;

// One SM4 key schedule; the order of RoundKeys alone gives its direction.
struct Sm4Context {
    ULONG Mode;
    ULONG RoundKeys[32];
};

// The cipher of one disk slot: the transform its mount selected and the key
// schedules of both directions, built once at mount.
class CipherContext {
public:
    // Records type even when refusing it; false when the type or the key is
    // refused.
    BOOLEAN Setup(ULONG type, const UCHAR* key, ULONG keyLength);

    // 16 for the block ciphers, 0 when any offset and length will do.
    ULONG AlignmentUnit() const;

    // Stored data to plaintext, length bytes at the given low 32 bits of the
    // disk offset. Block ciphers transform whole blocks only.
    VOID Decrypt(const UCHAR* source, ULONG position, ULONG length, UCHAR* destination) const;

    // Plaintext to stored data.
    VOID Encrypt(const UCHAR* source, ULONG position, ULONG length, UCHAR* destination) const;

    // Zeroes the permutation, its rows and every key schedule so that no key
    // material outlives the mount, and leaves a refused type behind so that
    // nothing uses the cleared schedules before the next Setup.
    VOID Wipe();

    ULONG Type;
    UCHAR Permutation[256];
    mbedtls_aes_context AesEncrypt;
    mbedtls_aes_context AesDecrypt;
    Sm4Context Sm4Encrypt;
    Sm4Context Sm4Decrypt;
    // Every keystream row of Permutation, looked up by the transfers.
    UCHAR StreamRows[StreamRowsLength];

private:
    VOID Transform(const UCHAR* source, ULONG position, ULONG length, UCHAR* destination, BOOLEAN encrypt) const;
};
