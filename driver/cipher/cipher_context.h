// The cipher of one disk slot: the transform its mount selected and the key
// schedules of both directions, built once at mount.
#pragma once

#include "driver/cipher/byte_stream_row.h"
#include "driver/cipher/cipher_type.h"
#include "driver/cipher/sm4.h"
#include "mbedtls/aes.h"
#include "ntkernel.h"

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
