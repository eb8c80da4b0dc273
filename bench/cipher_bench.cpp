// Throughput of the disk ciphers through CipherContext, of each vector and
// portable path on its own (inside one saved vector state, as the context
// runs them), and of the crypto library's AES block operation called
// directly, which is the portable AES path.
#include <benchmark/benchmark.h>

#include <vector>

#include "driver/cipher/aes_blocks.h"
#include "driver/cipher/byte_stream.h"
#include "driver/cipher/byte_stream_avx2.h"
#include "driver/cipher/byte_stream_avx512.h"
#include "driver/cipher/byte_stream_portable.h"
#include "driver/cipher/byte_stream_row.h"
#include "driver/cipher/sm4.h"
#include "driver/cipher/sm4_aesni_avx2.h"
#include "driver/cipher/sm4_gfni_avx512.h"
#include "driver/cipher/sm4_portable.h"
#include "driver/processor/cpu_features.h"
#include "driver/processor/vector_state.h"
#include "korvane_cipher.h"

namespace {

// Measures bytes per second for each cipher route. Each BM_ function reads its case from
// state.range, prepares key, buffers and any saved vector state once, repeats one whole-buffer
// transfer in the timed loop and leaves the byte total to Finish; the function given to Apply lays
// out its cases. The sizes here are shared by those functions and must stay multiples of 16,
// because the AES and SM4 runs work in 16-byte blocks. This vector has to be defined above the
// BENCHMARK lines, which read it during static initialization.
const std::vector<int64_t> Sizes = {4096, 65536, 1048576};

// Source and destination are separate and of equal length, so iterations do not feed on each
// other's output. The source pattern is fixed: byte 0 is 7, byte 1 is 138, byte 2 is 269 cut to
// 13. As 131 is odd, any 256 bytes in a row hold every value once.
struct Buffers {
    explicit Buffers(size_t size) : Source(size), Destination(size)
    {
        for (size_t i = 0; i < size; ++i) {
            Source[i] = UCHAR(i * 131 + 7);
        }
    }
    std::vector<UCHAR> Source;
    std::vector<UCHAR> Destination;
};

// Every call gives the same 256 bytes, of which a cipher takes as many leading ones as its key
// length asks. The area is static, so the pointer outlives the call. Byte 0 is 11, byte 1 is 48,
// byte 7 is 270 cut to 14.
const UCHAR* KeyArea()
{
    static UCHAR area[256];
    for (int i = 0; i < 256; ++i) {
        area[i] = UCHAR(i * 37 + 11);
    }
    return area;
}

// Must be called after the timed loop, when iterations() holds the final count: 1000 iterations of
// 4096 bytes report 4096000.
void Finish(benchmark::State& state, size_t size)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// Arguments: cipher type, key length, direction (1 enciphers), size.
void BM_CipherContext(benchmark::State& state)
{
    const ULONG type = ULONG(state.range(0));
    const ULONG keyLength = ULONG(state.range(1));
    const bool encrypt = state.range(2) != 0;
    const size_t size = size_t(state.range(3));
    static CipherContext context;
    // The static context is shared by all runs of this function, so Setup must replace the
    // previous case's cipher and key before the loop starts.
    if (!context.Setup(type, KeyArea(), keyLength)) {
        state.SkipWithError("Setup refused the cipher");
        return;
    }
    Buffers buffers(size);
    ULONG position = 0;
    for (auto _ : state) {
        if (encrypt) {
            context.Encrypt(buffers.Source.data(), position, ULONG(size), buffers.Destination.data());
        } else {
            context.Decrypt(buffers.Source.data(), position, ULONG(size), buffers.Destination.data());
        }
        // Successive iterations act as neighbouring transfers: at 4096 bytes the positions are 0,
        // 4096, 8192 and so on. The sum wraps at 32 bits, and since each size is a power of two
        // the position stays a multiple of it.
        position += ULONG(size);
        benchmark::DoNotOptimize(buffers.Destination.data());
    }
    Finish(state, size);
}

void CipherArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"type", "key", "encrypt", "bytes"});
    // Pairs of cipher type and key length in bytes. Six pairs in two directions and three sizes
    // make 36 runs.
    const int64_t setups[][2] = {{0, 0}, {1, 16}, {2, 16}, {2, 32}, {3, 16}, {4, 16}};
    for (const auto& setup : setups) {
        for (int64_t encrypt : {1, 0}) {
            for (int64_t size : Sizes) {
                b->Args({setup[0], setup[1], encrypt, size});
            }
        }
    }
}

// The library's block operation in a loop, as the context calls it.
void BM_MbedtlsAesEcb(benchmark::State& state)
{
    const unsigned keyBits = unsigned(state.range(0));
    const bool encrypt = state.range(1) != 0;
    const size_t size = size_t(state.range(2));
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // AES needs a different key schedule for each direction, so the schedule chosen here must
    // agree with the mode passed to the block call below.
    if ((encrypt ? mbedtls_aes_setkey_enc : mbedtls_aes_setkey_dec)(&aes, KeyArea(), keyBits) != 0) {
        state.SkipWithError("key refused");
        return;
    }
    const int mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    Buffers buffers(size);
    for (auto _ : state) {
        // One library call handles 16 bytes, so a 4096-byte buffer takes 256 calls per iteration.
        for (size_t offset = 0; offset < size; offset += 16) {
            mbedtls_aes_crypt_ecb(&aes, mode, buffers.Source.data() + offset, buffers.Destination.data() + offset);
        }
        benchmark::DoNotOptimize(buffers.Destination.data());
    }
    mbedtls_aes_free(&aes);
    Finish(state, size);
}

void MbedtlsArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "encrypt", "bytes"});
    for (int64_t bits : {128, 256}) {
        for (int64_t encrypt : {1, 0}) {
            for (int64_t size : Sizes) {
                b->Args({bits, encrypt, size});
            }
        }
    }
}

enum Sm4BenchPath : int64_t { Sm4Portable, Sm4AesniAvx2, Sm4GfniAvx512 };

// Each SM4 path alone; argument 0 is a Sm4BenchPath.
void BM_Sm4Path(benchmark::State& state)
{
    const auto path = Sm4BenchPath(state.range(0));
    const size_t size = size_t(state.range(1));
    if ((path == Sm4AesniAvx2 && !CpuHasAesniAvx2()) || (path == Sm4GfniAvx512 && !CpuHasGfniAvx512())) {
        state.SkipWithError("the processor lacks the path's instructions");
        return;
    }
    Sm4Context context{};
    Sm4SetEncryptKey(&context, KeyArea());
    Buffers buffers(size);
    SavedVectorState vectorState;
    vectorState.Save(VectorStateAvx512);
    const ULONG blocks = ULONG(size / 16);
    for (auto _ : state) {
        switch (path) {
        case Sm4Portable:
            Sm4CryptBlocksPortable(context.RoundKeys, blocks, buffers.Source.data(), buffers.Destination.data());
            break;
        case Sm4AesniAvx2:
            Sm4CryptBlocksAesniAvx2(context.RoundKeys, blocks, buffers.Source.data(), buffers.Destination.data());
            break;
        case Sm4GfniAvx512:
            Sm4CryptBlocksGfniAvx512(context.RoundKeys, blocks, buffers.Source.data(), buffers.Destination.data());
            break;
        }
        benchmark::DoNotOptimize(buffers.Destination.data());
    }
    Finish(state, size);
}

void Sm4PathArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"path", "bytes"});
    for (int64_t path : {Sm4Portable, Sm4AesniAvx2, Sm4GfniAvx512}) {
        for (int64_t size : Sizes) {
            b->Args({path, size});
        }
    }
}

// The byte stream as it was computed before keys kept their rows: each run
// of a transfer builds its row from the permutation first. The yardstick of
// the portable path.
VOID StreamCryptBuildingRows(const UCHAR* permutation, ULONG position, ULONG length, const UCHAR* source,
                             UCHAR* destination)
{
    UCHAR row[StreamRowLength];
    while (length > 0) {
        // The mask gives the place within a row only while StreamRowLength is a power of two. With
        // a row of R bytes, position R - 3 and length 10, the first run covers 3 bytes from the
        // row's end; the next starts at place 0 of a new row and covers the other 7.
        const ULONG first = position & (StreamRowLength - 1);
        const ULONG count = StreamRowLength - first < length ? StreamRowLength - first : length;
        StreamBuildRow(permutation, StreamRowOffset(permutation, position), row);
        StreamXorRun(row + first, count, source, destination);
        position += count;
        length -= count;
        source += count;
        destination += count;
    }
}

// The underlying type matches the benchmark arguments, so a path goes into Args as a number and
// comes back by a cast.
enum StreamBenchPath : int64_t { BuildingRows, Portable, Avx2, Avx512Vbmi };

// Each byte stream path alone; argument 0 is a StreamBenchPath.
void BM_StreamPath(benchmark::State& state)
{
    const auto path = StreamBenchPath(state.range(0));
    const size_t size = size_t(state.range(1));
    if ((path == Avx2 && !CpuHasAvx2()) || (path == Avx512Vbmi && !CpuHasAvx512Vbmi())) {
        state.SkipWithError("the processor lacks the path's instructions");
        return;
    }
    UCHAR permutation[256];
    StreamSetKey(permutation, KeyArea(), 16);
    std::vector<UCHAR> rows(StreamRowsLength);
    // Built outside the loop, so the Portable and Avx2 cases are timed with their rows ready. The
    // other two cases work from the permutation alone.
    StreamBuildRows(permutation, rows.data());
    Buffers buffers(size);
    SavedVectorState vectorState;
    vectorState.Save(VectorStateAvx512);
    const UCHAR* source = buffers.Source.data();
    UCHAR* destination = buffers.Destination.data();
    for (auto _ : state) {
        switch (path) {
        case BuildingRows:
            StreamCryptBuildingRows(permutation, 0, ULONG(size), source, destination);
            break;
        case Portable:
            StreamCryptPortable(permutation, rows.data(), 0, ULONG(size), source, destination);
            break;
        case Avx2:
            StreamCryptAvx2(permutation, rows.data(), 0, ULONG(size), source, destination);
            break;
        case Avx512Vbmi:
            StreamCryptAvx512Vbmi(permutation, 0, ULONG(size), source, destination);
            break;
        }
        benchmark::DoNotOptimize(destination);
    }
    Finish(state, size);
}

void StreamPathArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"path", "bytes"});
    for (int64_t path : {BuildingRows, Portable, Avx2, Avx512Vbmi}) {
        for (int64_t size : Sizes) {
            b->Args({path, size});
        }
    }
}

// Each AES path alone; arguments: path (an AesPath), key bits, direction,
// size.
void BM_AesPath(benchmark::State& state)
{
    const AesPath path = AesPath(state.range(0));
    const unsigned keyBits = unsigned(state.range(1));
    const bool encrypt = state.range(2) != 0;
    const size_t size = size_t(state.range(3));
    if (!AesPathSupported(path)) {
        state.SkipWithError("this processor lacks the path's instructions");
        return;
    }
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if ((encrypt ? mbedtls_aes_setkey_enc : mbedtls_aes_setkey_dec)(&aes, KeyArea(), keyBits) != 0) {
        state.SkipWithError("key refused");
        return;
    }
    Buffers buffers(size);
    SavedVectorState vectorState;
    // The state to save depends on the path, so it is asked for by path and saved before the first
    // block is processed.
    vectorState.Save(AesPathState(path));
    for (auto _ : state) {
        AesCryptBlocks(path, &aes, encrypt, ULONG(size / 16), buffers.Source.data(), buffers.Destination.data());
        benchmark::DoNotOptimize(buffers.Destination.data());
    }
    mbedtls_aes_free(&aes);
    Finish(state, size);
}

void AesPathArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"path", "bits", "encrypt", "bytes"});
    // Only vector paths are listed; the portable AES path is covered by BM_MbedtlsAesEcb.
    for (int64_t path : {AesPathAesni, AesPathVaesAvx2}) {
        for (int64_t bits : {128, 256}) {
            for (int64_t encrypt : {1, 0}) {
                for (int64_t size : Sizes) {
                    b->Args({path, bits, encrypt, size});
                }
            }
        }
    }
}

} // namespace

BENCHMARK(BM_CipherContext)->Apply(CipherArguments);
BENCHMARK(BM_MbedtlsAesEcb)->Apply(MbedtlsArguments);
BENCHMARK(BM_AesPath)->Apply(AesPathArguments);
BENCHMARK(BM_Sm4Path)->Apply(Sm4PathArguments);
BENCHMARK(BM_StreamPath)->Apply(StreamPathArguments);

BENCHMARK_MAIN();
