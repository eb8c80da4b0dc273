#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "korvane_cipher.h"
#include "tests/support/random_bytes.h"

namespace test {

namespace {

// Worker threads of different slots run their ciphers at once, and the first
// transfers of a run race on the processor-feature probe; every thread must
// see the same result as a lone caller.
TEST(CipherConcurrency, ContextsRunOnManyThreadsAtOnce)
{
    RandomBytes random;
    UCHAR area[256] = {};
    const Bytes key = random.Next(32);
    std::copy(key.begin(), key.end(), area);
    const Bytes data = random.Next(16384);

    const ULONG types[] = {1, 2, 4};
    std::vector<CipherContext> contexts(3);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(contexts[i].Setup(types[i], area, 16));
    }

    std::vector<Bytes> results(12, Bytes(data.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            const CipherContext& context = contexts[t % 3];
            for (int round = 0; round < 20; ++round) {
                context.Encrypt(data.data(), 0x1000, ULONG(data.size()), results[t].data());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < 3; ++i) {
        Bytes alone(data.size());
        contexts[i].Encrypt(data.data(), 0x1000, ULONG(data.size()), alone.data());
        for (size_t t = i; t < results.size(); t += 3) {
            EXPECT_EQ(results[t], alone) << "type " << types[i] << ", thread " << t;
        }
    }
}

} // namespace

} // namespace test
