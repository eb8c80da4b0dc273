// RSASSA-PSS signatures over SHA-256 digests, made by openssl with a
// 4096-bit key, checked through the library as configured for the driver:
// the PEM public key parses, every salt length verifies, and every block
// the library takes comes from the driver's hooks and goes back, on the
// error paths too.
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include "driver/library_hooks/sha256_process.h"
#include "driver/processor/vector_state.h"
#include "nt/verifier.h"
#include "tests/support/status_assertions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

testing::AssertionResult RunTool(const std::string& command)
{
    if (std::system((command + " 2>/dev/null").c_str()) != 0) {
        return testing::AssertionFailure() << "failed: " << command;
    }
    return testing::AssertionSuccess();
}

// Parses the key and verifies one signature as the image check does, inside
// the saved vector state its hashing needs.
int ParseAndVerify(const std::string& pem, const Bytes& digest, const Bytes& signature)
{
    SavedVectorState vectorState;
    EXPECT_STATUS(vectorState.Save(Sha256VectorState()), STATUS_SUCCESS);
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    // The text goes in with its terminating NUL, which the PEM reader needs.
    int result = mbedtls_pk_parse_public_key(&key, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1);
    if (result == 0 && !mbedtls_pk_can_do(&key, MBEDTLS_PK_RSA)) {
        result = -1;
    }
    if (result == 0) {
        mbedtls_rsa_set_padding(mbedtls_pk_rsa(key), MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
        result = mbedtls_pk_verify(&key, MBEDTLS_MD_SHA256, digest.data(), digest.size(), signature.data(),
                                   signature.size());
    }
    mbedtls_pk_free(&key);
    return result;
}

class RsaPssWithOpensslKey : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "korvane-pss-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        ASSERT_TRUE(RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out " + Path("key.pem")));
        ASSERT_TRUE(RunTool("openssl pkey -in " + Path("key.pem") + " -pubout -out " + Path("public.pem")));
        const Bytes pem = ReadFile(directory_ / "public.pem");
        publicKey_.assign(pem.begin(), pem.end());
        ASSERT_EQ(publicKey_.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    }

    static void TearDownTestSuite() { fs::remove_all(directory_); }

    void TearDown() override
    {
        verifier_.ClearFaults();
        for (const auto& violation : verifier_.Violations()) {
            ADD_FAILURE() << violation;
        }
        verifier_.ClearViolations();
    }

    static std::string Path(const char* name) { return (directory_ / name).string(); }

    // A different digest on each call, the same ones on every run.
    static Bytes RandomDigest()
    {
        static std::mt19937 generator(20230329);
        Bytes digest(32);
        for (auto& byte : digest) {
            byte = static_cast<unsigned char>(generator());
        }
        return digest;
    }

    // openssl signs the digest as the message hash; saltLength is what
    // its rsa_pss_saltlen option takes.
    static Bytes Sign(const Bytes& digest, const std::string& saltLength)
    {
        WriteFile(directory_ / "digest.bin", digest);
        fs::remove(directory_ / "signature.bin");
        EXPECT_TRUE(RunTool("openssl pkeyutl -sign -inkey " + Path("key.pem") + " -in " + Path("digest.bin") +
                            " -out " + Path("signature.bin") +
                            " -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_mgf1_md:sha256"
                            " -pkeyopt rsa_pss_saltlen:" +
                            saltLength));
        return ReadFile(directory_ / "signature.bin");
    }

    static inline fs::path directory_;
    static inline std::string publicKey_;
    nt::Verifier verifier_;
};

TEST_F(RsaPssWithOpensslKey, VerifiesSignaturesOfEverySaltLength)
{
    // 478 is the longest salt a 4096-bit key leaves room for with SHA-256.
    for (const char* saltLength : {"0", "20", "32", "478"}) {
        SCOPED_TRACE(testing::Message() << "salt length " << saltLength);
        const Bytes digest = RandomDigest();
        const Bytes signature = Sign(digest, saltLength);
        ASSERT_EQ(signature.size(), 512u);
        EXPECT_EQ(ParseAndVerify(publicKey_, digest, signature), 0);
    }
}

TEST_F(RsaPssWithOpensslKey, RefusesAlteredSignatureOrDigest)
{
    const Bytes digest = RandomDigest();
    const Bytes signature = Sign(digest, "32");
    ASSERT_EQ(signature.size(), 512u);
    for (size_t position : {size_t{0}, size_t{255}, size_t{511}}) {
        Bytes altered = signature;
        altered[position] ^= 0x01;
        EXPECT_NE(ParseAndVerify(publicKey_, digest, altered), 0) << "signature byte " << position;
    }
    Bytes alteredDigest = digest;
    alteredDigest[31] ^= 0x80;
    EXPECT_NE(ParseAndVerify(publicKey_, alteredDigest, signature), 0);
}

TEST_F(RsaPssWithOpensslKey, LibraryMemoryIsUntaggedPoolAndAllReturned)
{
    const Bytes digest = RandomDigest();
    const Bytes signature = Sign(digest, "32");
    const size_t before = verifier_.LivePoolBlocks();

    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    ASSERT_EQ(mbedtls_pk_parse_public_key(&key, reinterpret_cast<const unsigned char*>(publicKey_.c_str()),
                                          publicKey_.size() + 1),
              0);
    size_t untagged = 0;
    verifier_.ForEachPoolBlock([&](const void*, size_t, ULONG tag) { untagged += tag == 0 ? 1 : 0; });
    EXPECT_GT(untagged, 0u) << "the parsed key holds no pool block";
    mbedtls_pk_free(&key);

    EXPECT_EQ(verifier_.LivePoolBlocks(), before);
    EXPECT_EQ(ParseAndVerify(publicKey_, digest, signature), 0);
    EXPECT_EQ(verifier_.LivePoolBlocks(), before);
}

// Sweeps every allocation of a check in turn. A failed allocation may end
// the check with an error or be recovered from (the library's modular
// exponentiation makes one copy whose result it overwrites anyway), but it
// never lets an altered signature pass and never leaves a block behind.
TEST_F(RsaPssWithOpensslKey, FailedAllocationsNeverPassAnAlteredSignatureNorLeak)
{
    const Bytes digest = RandomDigest();
    const Bytes signature = Sign(digest, "32");
    Bytes altered = signature;
    altered[100] ^= 0x10;
    const size_t before = verifier_.LivePoolBlocks();

    for (const Bytes* candidate : {&signature, static_cast<const Bytes*>(&altered)}) {
        const bool valid = candidate == &signature;
        SCOPED_TRACE(valid ? "valid signature" : "altered signature");
        unsigned refused = 0;
        unsigned nth = 1;
        for (;; ++nth) {
            ASSERT_LT(nth, 10000u) << "the allocations never end";
            verifier_.FailAllocation(nth);
            const int result = ParseAndVerify(publicKey_, digest, *candidate);
            const bool delivered = verifier_.AllocationFailureDelivered();
            verifier_.ClearFaults();
            EXPECT_EQ(verifier_.LivePoolBlocks(), before) << "allocation " << nth;
            if (!delivered) {
                EXPECT_EQ(result == 0, valid) << "without any failure";
                break;
            }
            if (!valid) {
                EXPECT_NE(result, 0) << "allocation " << nth << " failed and the altered signature passed";
            }
            refused += result != 0 ? 1 : 0;
        }
        // Failures reach the caller as errors rather than vanishing.
        EXPECT_GT(refused, 0u) << "none of " << nth - 1 << " failed allocations was reported";
    }
}

} // namespace
