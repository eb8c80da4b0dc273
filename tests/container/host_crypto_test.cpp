// The container code's crypto services against published vectors: SHA-256
// from FIPS 180-2's examples, HMAC-SHA256 from RFC 4231. The Windows build
// of the same services is held to the Linux one by the Wine run, which
// reads and unlocks containers made here.
#include "client/container/hex_text.h"
#include "client/container/host_crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {
namespace {

std::string Hex(const Sha256Digest& digest)
{
    std::string text(2 * digest.size(), '?');
    WriteHex(digest.data(), digest.size(), text.data());
    return text;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(HostCrypto, Sha256MatchesThePublishedDigests)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> message = Bytes(c.message);
        EXPECT_EQ(Hex(Sha256(message.data(), message.size())), c.digest) << '"' << c.message << '"';
    }
}

TEST(HostCrypto, HmacSha256MatchesRfc4231)
{
    const struct {
        std::vector<uint8_t> key;
        std::string data;
        const char* mac;
    } cases[] = {
        // Test case 1: a 20-byte key.
        {std::vector<uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        // Test case 2: a key shorter than the digest.
        {Bytes("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // Test case 6: a key longer than SHA-256's block, hashed first.
        {std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> data = Bytes(c.data);
        EXPECT_EQ(Hex(HmacSha256(c.key.data(), c.key.size(), data.data(), data.size())), c.mac) << c.data;
    }
}

TEST(HostCrypto, SameBytesTellsEveryDifferingPlace)
{
    const std::vector<uint8_t> first(64, 0x5a);
    EXPECT_TRUE(SameBytes(first.data(), first.data(), first.size()));
    EXPECT_TRUE(SameBytes(first.data(), nullptr, 0));
    for (size_t place : {size_t(0), size_t(31), size_t(63)}) {
        std::vector<uint8_t> second = first;
        second[place] ^= 0x01;
        EXPECT_FALSE(SameBytes(first.data(), second.data(), second.size())) << place;
    }
}

TEST(HostCrypto, RandomBytesFillLongRunsAndDifferEachTime)
{
    std::vector<uint8_t> first(1 << 16), second(1 << 16);
    ASSERT_TRUE(RandomBytes(first.data(), first.size()));
    ASSERT_TRUE(RandomBytes(second.data(), second.size()));
    EXPECT_NE(first, second);
    // 64 KiB of zeros in the last kilobyte would be a fill that stopped.
    EXPECT_NE(std::vector<uint8_t>(first.end() - 1024, first.end()), std::vector<uint8_t>(1024, 0));
}

TEST(HostCrypto, WipeBytesLeavesZeros)
{
    std::vector<uint8_t> secret(100, 0xff);
    WipeBytes(secret.data(), secret.size());
    EXPECT_EQ(secret, std::vector<uint8_t>(100, 0));
}

} // namespace
} // namespace test
