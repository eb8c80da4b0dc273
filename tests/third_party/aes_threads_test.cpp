// The driver's ten workers set AES keys and run AES at the same moment.
// With constant tables and no lazy set-up inside the library, that is safe;
// the ThreadSanitizer build runs this test to show it.
#include <mbedtls/aes.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

namespace {

// FIPS-197 appendix C.1, AES-128.
constexpr unsigned char kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr unsigned char kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr unsigned char kCipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                       0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};

constexpr int kWorkers = 10;
constexpr int kRounds = 200;

// Counts the rounds whose key set-up, encryption or decryption went wrong.
int RunRounds(std::latch& start)
{
    start.arrive_and_wait();
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        mbedtls_aes_context encrypt;
        mbedtls_aes_context decrypt;
        mbedtls_aes_init(&encrypt);
        mbedtls_aes_init(&decrypt);
        unsigned char cipher[16];
        unsigned char plain[16];
        const bool ok = mbedtls_aes_setkey_enc(&encrypt, kKey, 128) == 0 &&
                        mbedtls_aes_setkey_dec(&decrypt, kKey, 128) == 0 &&
                        mbedtls_aes_crypt_ecb(&encrypt, MBEDTLS_AES_ENCRYPT, kPlain, cipher) == 0 &&
                        mbedtls_aes_crypt_ecb(&decrypt, MBEDTLS_AES_DECRYPT, cipher, plain) == 0 &&
                        std::memcmp(cipher, kCipher, 16) == 0 && std::memcmp(plain, kPlain, 16) == 0;
        wrong += ok ? 0 : 1;
        mbedtls_aes_free(&encrypt);
        mbedtls_aes_free(&decrypt);
    }
    return wrong;
}

TEST(AesThreads, WorkersSettingKeysAtOnceAllGetTheKnownAnswer)
{
    std::latch start(kWorkers);
    std::array<int, kWorkers> wrong{};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&, i] { wrong[i] = RunRounds(start); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (int i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(wrong[i], 0) << "worker " << i;
    }
}

} // namespace
