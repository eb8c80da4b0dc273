#include "korvane_cipher.h"

#include "driver/cipher/aes_blocks.h"
#include "driver/cipher/byte_stream.h"
#include "driver/cipher/byte_stream_portable.h"
#include "driver/cipher/sm4.h"
#include "driver/cipher/sm4_portable.h"
#include "driver/processor/vector_state.h"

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

// One routine of a type, in the direction encrypt says.
using CipherRoutine = VOID (*)(const CipherContext& context, BOOLEAN encrypt, ULONG position, ULONG length,
                               const UCHAR* source, UCHAR* destination);

// What a cipher type is to the context: the unit its transfers come in, the
// register state its vector routine touches, the schedule it builds at
// mount, and its two routines, the portable one running without a saved
// vector state.
struct CipherKind {
    ULONG AlignmentUnit;
    ULONG64 (*VectorState)();
    BOOLEAN (*Setup)(CipherContext& context, const UCHAR* key, ULONG keyLength);
    CipherRoutine Portable;
    CipherRoutine Vector;
    // Whether the routines leave key material on the stack to be wiped.
    BOOLEAN LeavesKeys;
};

ULONG64 NoVectorState()
{
    return 0;
}

BOOLEAN RefuseSetup(CipherContext&, const UCHAR*, ULONG)
{
    return FALSE;
}

VOID Skip(const CipherContext&, BOOLEAN, ULONG, ULONG, const UCHAR*, UCHAR*) {}

BOOLEAN NoneSetup(CipherContext&, const UCHAR*, ULONG)
{
    return TRUE;
}

VOID NoneCopy(const CipherContext&, BOOLEAN, ULONG, ULONG length, const UCHAR* source, UCHAR* destination)
{
    RtlMoveMemory(destination, source, length);
}

ULONG64 StreamVectorState()
{
    return VectorStateAvx512;
}

BOOLEAN StreamSetup(CipherContext& context, const UCHAR* key, ULONG keyLength)
{
    RtlZeroMemory(context.Permutation, sizeof context.Permutation);
    StreamSetKey(context.Permutation, key, keyLength);
    StreamBuildRows(context.Permutation, context.StreamRows);
    return TRUE;
}

VOID StreamPortable(const CipherContext& context, BOOLEAN, ULONG position, ULONG length, const UCHAR* source,
                    UCHAR* destination)
{
    StreamCryptPortable(context.Permutation, context.StreamRows, position, length, source, destination);
}

VOID StreamVector(const CipherContext& context, BOOLEAN, ULONG position, ULONG length, const UCHAR* source,
                  UCHAR* destination)
{
    StreamCrypt(context.Permutation, context.StreamRows, position, length, source, destination);
}

ULONG64 AesVectorState()
{
    return AesPathState(AesFastestPath());
}

BOOLEAN AesSetup(CipherContext& context, const UCHAR* key, ULONG keyLength)
{
    if (keyLength < CipherAes128KeyLength) {
        return FALSE;
    }
    mbedtls_aes_init(&context.AesEncrypt);
    mbedtls_aes_init(&context.AesDecrypt);
    // Refused here rather than by the library, since 8 * keyLength would
    // wrap for lengths of 2^29 and more.
    if (keyLength > CipherAes256KeyLength) {
        return FALSE;
    }
    if (mbedtls_aes_setkey_enc(&context.AesEncrypt, key, 8 * keyLength) != 0) {
        return FALSE;
    }
    return mbedtls_aes_setkey_dec(&context.AesDecrypt, key, 8 * keyLength) == 0;
}

VOID AesOnPath(AesPath path, const CipherContext& context, BOOLEAN encrypt, ULONG length, const UCHAR* source,
               UCHAR* destination)
{
    AesCryptBlocks(path, encrypt ? &context.AesEncrypt : &context.AesDecrypt, encrypt, length / BlockLength, source,
                   destination);
}

VOID AesPortable(const CipherContext& context, BOOLEAN encrypt, ULONG, ULONG length, const UCHAR* source,
                 UCHAR* destination)
{
    AesOnPath(AesPathLibrary, context, encrypt, length, source, destination);
}

VOID AesVector(const CipherContext& context, BOOLEAN encrypt, ULONG, ULONG length, const UCHAR* source,
               UCHAR* destination)
{
    AesOnPath(AesFastestPath(), context, encrypt, length, source, destination);
}

BOOLEAN Sm4Setup(CipherContext& context, const UCHAR* key, ULONG keyLength)
{
    if (keyLength < CipherSm4KeyLength) {
        return FALSE;
    }
    RtlZeroMemory(&context.Sm4Encrypt, sizeof context.Sm4Encrypt);
    RtlZeroMemory(&context.Sm4Decrypt, sizeof context.Sm4Decrypt);
    Sm4SetEncryptKey(&context.Sm4Encrypt, key);
    Sm4SetDecryptKey(&context.Sm4Decrypt, key);
    return TRUE;
}

VOID Sm4Portable(const CipherContext& context, BOOLEAN encrypt, ULONG, ULONG length, const UCHAR* source,
                 UCHAR* destination)
{
    Sm4CryptBlocksPortable((encrypt ? &context.Sm4Encrypt : &context.Sm4Decrypt)->RoundKeys, length / BlockLength,
                           source, destination);
}

VOID Sm4Vector(const CipherContext& context, BOOLEAN encrypt, ULONG, ULONG length, const UCHAR* source,
               UCHAR* destination)
{
    Sm4CryptBlocks(encrypt ? &context.Sm4Encrypt : &context.Sm4Decrypt, encrypt ? 1 : 0, length, source, destination);
}

// Indexed by CipherType.
constexpr CipherKind CipherKinds[] = {
    {0, NoVectorState, NoneSetup, NoneCopy, NoneCopy, FALSE},
    {0, StreamVectorState, StreamSetup, StreamPortable, StreamVector, TRUE},
    {BlockLength, AesVectorState, AesSetup, AesPortable, AesVector, TRUE},
    {BlockLength, AesVectorState, AesSetup, AesPortable, AesVector, TRUE},
    {BlockLength, Sm4VectorState, Sm4Setup, Sm4Portable, Sm4Vector, TRUE},
};

// What a refused type, a wiped context's among them, does: nothing.
constexpr CipherKind RefusedKind = {0, NoVectorState, RefuseSetup, Skip, Skip, FALSE};

// The one place that chooses by type.
const CipherKind& KindOf(ULONG type)
{
    return type < sizeof CipherKinds / sizeof CipherKinds[0] ? CipherKinds[type] : RefusedKind;
}

} // namespace

BOOLEAN CipherContext::Setup(ULONG type, const UCHAR* key, ULONG keyLength)
{
    Type = type;
    return KindOf(type).Setup(*this, key, keyLength);
}

ULONG CipherContext::AlignmentUnit() const
{
    return KindOf(Type).AlignmentUnit;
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
    const CipherKind& kind = KindOf(Type);
    // Every bulk call of every type passes here, so the vector routines all
    // run inside this one save. Without it only the portable ones may.
    SavedVectorState vectorState;
    const BOOLEAN vector = NT_SUCCESS(vectorState.Save(kind.VectorState()));
    (vector ? kind.Vector : kind.Portable)(*this, encrypt, position, length, source, destination);
    if (kind.LeavesKeys) {
        WipeStackBelowTransform();
    }
}

VOID CipherContext::Wipe()
{
    // The secure variant is used because the compiler may drop an ordinary clear of memory that is
    // not read again.
    RtlSecureZeroMemory(Permutation, sizeof Permutation);
    RtlSecureZeroMemory(StreamRows, sizeof StreamRows);
    RtlSecureZeroMemory(&AesEncrypt, sizeof AesEncrypt);
    RtlSecureZeroMemory(&AesDecrypt, sizeof AesDecrypt);
    RtlSecureZeroMemory(&Sm4Encrypt, sizeof Sm4Encrypt);
    RtlSecureZeroMemory(&Sm4Decrypt, sizeof Sm4Decrypt);
    Type = WipedType;
}
