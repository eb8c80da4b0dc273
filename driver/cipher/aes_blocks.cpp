#include "driver/cipher/aes_blocks.h"

#include "driver/cipher/aes_aesni.h"
#include "driver/cipher/aes_vaes_avx2.h"
#include "driver/processor/cpu_features.h"
#include "driver/processor/vector_state.h"

namespace {

constexpr ULONG BlockLength = 16;

VOID CryptWithLibrary(const mbedtls_aes_context* schedule, BOOLEAN encrypt, ULONG blocks, const UCHAR* input,
                      UCHAR* output)
{
    // The library's block operation only reads the schedule; it is declared
    // without const.
    mbedtls_aes_context* context = const_cast<mbedtls_aes_context*>(schedule);
    const int mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    for (ULONG block = 0; block < blocks; ++block) {
        mbedtls_aes_crypt_ecb(context, mode, input + BlockLength * block, output + BlockLength * block);
    }
}

} // namespace

AesPath AesFastestPath()
{
    // The widest path is asked for first, because a processor with VAES normally passes the AES-NI
    // test as well.
    if (CpuHasVaesAvx2()) {
        return AesPathVaesAvx2;
    }
    return CpuHasAesni() ? AesPathAesni : AesPathLibrary;
}

BOOLEAN AesPathSupported(AesPath path)
{
    switch (path) {
    case AesPathLibrary:
        return TRUE;
    case AesPathAesni:
        return CpuHasAesni();
    case AesPathVaesAvx2:
        return CpuHasVaesAvx2();
    }
    return FALSE;
}

ULONG64 AesPathState(AesPath path)
{
    switch (path) {
    case AesPathAesni:
        return VectorStateSse;
    case AesPathVaesAvx2:
        return VectorStateAvx;
    default:
        // Values outside the enumeration land here too, which agrees with AesCryptBlocks sending
        // them to the library.
        return 0;
    }
}

VOID AesCryptBlocks(AesPath path, const mbedtls_aes_context* schedule, BOOLEAN encrypt, ULONG blocks,
                    const UCHAR* input, UCHAR* output)
{
    // Returns before the schedule is read or a vector path announces itself.
    if (blocks == 0) {
        return;
    }
    const uint32_t* roundKeys = schedule->rk;
    // The schedule holds one more key than it has rounds: 14 rounds mean 15 keys, or 60 words.
    const ULONG rounds = ULONG(schedule->nr);
    switch (path) {
    case AesPathAesni:
        AesCryptBlocksAesni(roundKeys, rounds, encrypt, blocks, input, output);
        break;
    case AesPathVaesAvx2:
        AesCryptBlocksVaesAvx2(roundKeys, rounds, encrypt, blocks, input, output);
        break;
    default:
        CryptWithLibrary(schedule, encrypt, blocks, input, output);
        break;
    }
}
