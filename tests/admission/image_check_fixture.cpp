#include "tests/admission/image_check_fixture.h"

#include "client/signing/signature_block.h"
#include "tests/admission/synthetic_image.h"
#include "tests/support/host_files.h"

namespace test {

EVP_PKEY* BuiltInSigningKey()
{
    // Loaded on the first call and kept for the run; an empty path leaves a default SigningKey.
    static SigningKey key = [] {
        std::string refusal;
        const std::string path = KORVANE_TEST_SIGNING_KEY;
        return path.empty() ? SigningKey() : LoadSigningKey(path, refusal);
    }();
    return key.get();
}

ImageBytes SignedSyntheticImage(bool pe32Plus, uint32_t signedValue)
{
    ImageBytes image = SyntheticImage(pe32Plus);
    EXPECT_TRUE(SignatureBlock::Sign(image, BuiltInSigningKey(), static_cast<uint32_t>(image.size()), signedValue));
    return image;
}

ImageCheckTest::ImageCheckTest()
{
    EXPECT_STATUS(machine.MountVolume(u'C', directory.Path()), STATUS_SUCCESS);
    machine.GetVerifier().Checkpoint();
}

void ImageCheckTest::TearDown()
{
    machine.GetVerifier().ClearFaults();
    machine.CheckQuiescent();
    EXPECT_EQ(machine.GetVerifier().Violations(), std::vector<std::string>{});
}

void ImageCheckTest::Place(const std::string& name, const ImageBytes& image)
{
    WriteHostFile(directory / name, Bytes(image.begin(), image.end()));
}

NTSTATUS ImageCheckTest::Verify(const std::string& name)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const std::u16string path = u"\\??\\C:\\" + std::filesystem::path(name).u16string();
    machine.RunAsSystem([&] {
        UNICODE_STRING string;
        RtlInitUnicodeString(&string, path.c_str());
        status = verifier.VerifyImageFile(&string);
    });
    return status;
}

} // namespace test
