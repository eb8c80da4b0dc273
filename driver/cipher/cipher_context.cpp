#include "korvane_cipher.h"

#include "driver/cipher/aes_blocks.h"
#include "driver/cipher/byte_stream.h"
#include "driver/cipher/byte_stream_portable.h"
#include "driver/cipher/sm4_portable.h"
#include "driver/cipher/vector_state.h"

namespace {

constexpr ULONG BlockLength = 16;

// Sm4CryptEcb takes a signed length; larger transfers go in pieces.
constexpr ULONG Sm4MaximumRun = 0x40000000;

// Left behind by Wipe: refused by Setup, so every transform does nothing.
constexpr ULONG WipedType = 0xFFFFFFFF;

VOID Sm4CryptBlocks(const Sm4Context* context, LONG mode, ULONG length, const UCHAR* source, UCHAR* destination)
{
    ULONG remaining = length - length % BlockLength;
    while (remaining > 0) {
        const ULONG run = remaining < Sm4MaximumRun ? remaining : Sm4MaximumRun;
        Sm4CryptEcb(context, mode, LONG(run), source, destination);
        remaining -= run;
        source += run;
        destination += run;
    }
}

// The register state the type's vector paths may touch, saved once per call.
ULONG64 VectorStateOf(ULONG type)
{
    switch (type) {
    case CipherTypeStream:
        return VectorStateAvx512;
    case CipherTypeAes:
    case CipherTypeAesAlternate:
        return AesPathState(AesFastestPath());
    case CipherTypeSm4:
        return Sm4VectorState();
    default:
        return 0;
    }
}

// The vector paths keep round keys and keystream in stack slots that no
// later frame need overwrite, so the stack below a transform is zeroed once
// it is done (its registers go with the saved state). Unoptimised builds
// give every temporary a slot of its own, and take several times the bytes.
#ifdef __OPTIMIZE__
constexpr SIZE_T TransformStackBytes = 2048;
#else
constexpr SIZE_T TransformStackBytes = 8192;
#endif

// Not inlined, so that its frame lies where the transform's callees ran.
// The empty statement that reads the area keeps the compiler from dropping
// stores it would otherwise see as dead, at the speed of a plain fill.
__attribute__((noinline)) VOID WipeStackBelowTransform()
{
    UCHAR area[TransformStackBytes];
    RtlZeroMemory(area, sizeof area);
    __asm__ volatile("" : : "r"(area) : "memory");
}

} // namespace

BOOLEAN CipherContext::Setup(ULONG type, const UCHAR* key, ULONG keyLength)
{
    Type = type;
    switch (type) {
    case CipherTypeNone:
        return TRUE;
    case CipherTypeStream:
        RtlZeroMemory(Permutation, sizeof Permutation);
        StreamSetKey(Permutation, key, keyLength);
        StreamBuildRows(Permutation, StreamRows);
        return TRUE;
    case CipherTypeAes:
    case CipherTypeAesAlternate:
        if (keyLength < CipherAes128KeyLength) {
            return FALSE;
        }
        mbedtls_aes_init(&AesEncrypt);
        mbedtls_aes_init(&AesDecrypt);
        // Refused here rather than by the library, since 8 * keyLength would
        // wrap for lengths of 2^29 and more.
        if (keyLength > CipherAes256KeyLength) {
            return FALSE;
        }
        if (mbedtls_aes_setkey_enc(&AesEncrypt, key, 8 * keyLength) != 0) {
            return FALSE;
        }
        return mbedtls_aes_setkey_dec(&AesDecrypt, key, 8 * keyLength) == 0;
    case CipherTypeSm4:
        if (keyLength < CipherSm4KeyLength) {
            return FALSE;
        }
        RtlZeroMemory(&Sm4Encrypt, sizeof Sm4Encrypt);
        RtlZeroMemory(&Sm4Decrypt, sizeof Sm4Decrypt);
        Sm4SetEncryptKey(&Sm4Encrypt, key);
        Sm4SetDecryptKey(&Sm4Decrypt, key);
        return TRUE;
    default:
        return FALSE;
    }
}

ULONG CipherContext::AlignmentUnit() const
{
    return Type - CipherTypeAes <= CipherTypeSm4 - CipherTypeAes ? BlockLength : 0;
}

VOID CipherContext::Decrypt(const UCHAR* source, ULONG position, ULONG length, UCHAR* destination) const
{
    Transform(source, position, length, destination, FALSE);
}

VOID CipherContext::Encrypt(const UCHAR* source, ULONG position, ULONG length, UCHAR* destination) const
{
    Transform(source, position, length, destination, TRUE);
}

VOID CipherContext::Transform(const UCHAR* source, ULONG position, ULONG length, UCHAR* destination,
                              BOOLEAN encrypt) const
{
    // Every bulk call of every type passes here, so the vector paths below
    // all run inside this one save. Without it only the portable paths may.
    SavedVectorState vectorState;
    const BOOLEAN vector = NT_SUCCESS(vectorState.Save(VectorStateOf(Type)));
    const ULONG blocks = length / BlockLength;
    switch (Type) {
    case CipherTypeNone:
        RtlMoveMemory(destination, source, length);
        break;
    case CipherTypeStream:
        if (vector) {
            StreamCrypt(Permutation, StreamRows, position, length, source, destination);
        } else {
            StreamCryptPortable(Permutation, StreamRows, position, length, source, destination);
        }
        break;
    case CipherTypeAes:
    case CipherTypeAesAlternate:
        AesCryptBlocks(vector ? AesFastestPath() : AesPathLibrary, encrypt ? &AesEncrypt : &AesDecrypt, encrypt, blocks,
                       source, destination);
        break;
    case CipherTypeSm4:
        if (vector) {
            Sm4CryptBlocks(encrypt ? &Sm4Encrypt : &Sm4Decrypt, encrypt ? 1 : 0, length, source, destination);
        } else {
            Sm4CryptBlocksPortable((encrypt ? &Sm4Encrypt : &Sm4Decrypt)->RoundKeys, blocks, source, destination);
        }
        break;
    default:
        break;
    }
    if (Type != CipherTypeNone) {
        WipeStackBelowTransform();
    }
}

VOID CipherContext::Wipe()
{
    RtlSecureZeroMemory(Permutation, sizeof Permutation);
    RtlSecureZeroMemory(StreamRows, sizeof StreamRows);
    RtlSecureZeroMemory(&AesEncrypt, sizeof AesEncrypt);
    RtlSecureZeroMemory(&AesDecrypt, sizeof AesDecrypt);
    RtlSecureZeroMemory(&Sm4Encrypt, sizeof Sm4Encrypt);
    RtlSecureZeroMemory(&Sm4Decrypt, sizeof Sm4Decrypt);
    Type = WipedType;
}
