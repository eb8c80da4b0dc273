// Generated bad input for the image check, run under the sanitizers with the
// rest of the suite: truncations at every length of the headers, fields set
// to values near 2^32 and at random, and random bytes. Each file gets the
// status the layout rules predict, or, when its layout passes, success only
// if what the signature covers is as signed; the sanitizers catch any read
// outside the view, the verifier anything left behind.
#include "client/signing/signature_block.h"
#include "tests/admission/image_check_fixture.h"
#include "tests/admission/image_layout_model.h"
#include "tests/admission/synthetic_image.h"

#include <random>

namespace test {
namespace {

class MalformedImagesTest : public ImageCheckTest {
protected:
    void SetUp() override
    {
        REQUIRE_BUILT_IN_SIGNING_KEY();
        signed_ = SignedSyntheticImage();
        digest_ = *SignatureBlock::CoveredDigest(signed_);
        signature_.assign(signed_.end() - 512, signed_.end());
    }

    // Whether the view's block is the signed one: the same digest and the
    // same signature bytes.
    bool CarriesTheSignedBlock(const ImageBytes& file)
    {
        const ImageBytes view = ViewOf(file);
        const std::optional<SignatureBlock::Digest> digest = SignatureBlock::CoveredDigest(view);
        const uint64_t offset = GetU32(view, 0x2C);
        return digest && *digest == digest_ && std::equal(signature_.begin(), signature_.end(), view.begin() + offset);
    }

    void Check(const ImageBytes& file, const std::string& what)
    {
        SCOPED_TRACE(what);
        Place("input.exe", file);
        NTSTATUS expected = ExpectedLayoutStatus(file);
        if (expected == STATUS_SUCCESS && !CarriesTheSignedBlock(file)) {
            expected = STATUS_INVALID_SIGNATURE;
        }
        ASSERT_STATUS(Verify("input.exe"), expected);
        ++checked_;
    }

    ImageBytes signed_;
    SignatureBlock::Digest digest_{};
    std::vector<uint8_t> signature_;
    unsigned checked_ = 0;
};

TEST_F(MalformedImagesTest, TruncatedFilesGetTheirStatus)
{
    // Every length through the DOS header and SizeOfHeaders, then a sample.
    for (size_t length = 0; length <= signed_.size(); length += length < 0xE0 ? 1 : 29) {
        Check(ImageBytes(signed_.begin(), signed_.begin() + length), "truncated to " + std::to_string(length));
    }
    EXPECT_GT(checked_, 300u);
}

TEST_F(MalformedImagesTest, FieldsNearTwoToTheThirtySecondAndAtRandomGetTheirStatus)
{
    const uint32_t peHeaders = Synthetic::PeHeaders;
    const uint64_t fields[] = {0x2C, 0x30, 0x3C, peHeaders + 0x54};
    const uint32_t values[] = {0,          1,          0x1FF,      0x200,      0x7FF,      0x800,
                               0xE00,      0xFFF,      0x1000,     0x7FFFFFFF, 0x80000000, 0xFFFFFE00,
                               0xFFFFFE01, 0xFFFFFF08, 0xFFFFFF10, 0xFFFFFFFF, 512,        511};
    for (uint64_t field : fields) {
        for (uint32_t value : values) {
            ImageBytes file = signed_;
            PutU32(file, field, value);
            Check(file, "field " + std::to_string(field) + " = " + std::to_string(value));
        }
    }
    std::mt19937 generator(20231218);
    for (int round = 0; round < 300; ++round) {
        ImageBytes file = signed_;
        const int changes = 1 + round % 4;
        for (int i = 0; i < changes; ++i) {
            const uint64_t field = fields[generator() % 4];
            PutU32(file, field, generator() % 3 == 0 ? 0xFFFFFFFF - generator() % 1024 : generator() % 0x1400);
        }
        if (round % 5 == 0) {
            file.resize(generator() % file.size());
        }
        Check(file, "random fields, round " + std::to_string(round));
    }
}

TEST_F(MalformedImagesTest, RandomBytesGetTheirStatus)
{
    std::mt19937 generator(4242);
    for (int round = 0; round < 200; ++round) {
        ImageBytes file(generator() % 0x1800);
        for (uint8_t& byte : file) {
            byte = static_cast<uint8_t>(generator());
        }
        // Most get past the first checks, to reach the later ones.
        if (file.size() >= 0x40 && round % 4 != 0) {
            file[0] = 'M';
            file[1] = 'Z';
            if (round % 3 != 0) {
                PutU32(file, 0x28, 0x30313031);
                PutU32(file, 0x30, 512);
                PutU32(file, 0x3C, generator() % 0x1000);
            }
        }
        Check(file, "random bytes, round " + std::to_string(round));
    }
}

} // namespace
} // namespace test
