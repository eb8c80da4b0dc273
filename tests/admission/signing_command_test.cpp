// korvane sign and korvane verify, run as programs, and their peer openssl:
// signatures openssl makes over the block's digest verify whatever salt
// length it was told to use, and openssl accepts the command's signatures.
// The digest input is cut from the file here by the block's definition, so
// neither side's code computes it for the other.
#include "tests/admission/image_check_fixture.h"
#include "tests/admission/synthetic_image.h"
#include "tests/support/host_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temporary_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace test {
namespace {

namespace fs = std::filesystem;

// Reads a little-endian word at any alignment. It does not check the range: offset + 3 must lie
// inside the image.
uint32_t U32(const Bytes& image, size_t offset)
{
    return uint32_t{image[offset]} | uint32_t{image[offset + 1]} << 8 | uint32_t{image[offset + 2]} << 16 |
           uint32_t{image[offset + 3]} << 24;
}

class SigningCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_BUILT_IN_SIGNING_KEY();
        privateKey_ = KORVANE_TEST_SIGNING_KEY;
        publicKey_ = (directory_ / "public.pem").string();
        // The public key is derived from the signing key by openssl, so the peer checks use the
        // matching half of the same pair.
        ASSERT_EQ(Run({"openssl", "pkey", "-in", privateKey_, "-pubout", "-out", publicKey_}).ExitStatus, 0);
    }

    static ProgramResult Run(const std::vector<std::string>& arguments) { return RunProgram(arguments, {}); }

    static std::string Output(const ProgramResult& result)
    {
        return std::string(result.Output.begin(), result.Output.end());
    }

    // Takes the arguments by value because it puts the program's path in front of them.
    ProgramResult Korvane(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KORVANE_COMMAND);
        return Run(arguments);
    }

    // A name used again gives the same path with new contents; the tests rely on this to alter an
    // image they already hold the path of.
    std::string Place(const std::string& name, const Bytes& contents)
    {
        WriteHostFile(directory_ / name, ::test::Bytes(contents.begin(), contents.end()));
        return (directory_ / name).string();
    }

    static Bytes Contents(const std::string& path)
    {
        const ::test::Bytes bytes = ReadHostFile(path);
        return Bytes(bytes.begin(), bytes.end());
    }

    // Works on a copy in the temporary directory, since signing rewrites the file it is given.
    // Each format has one fixed name, so a later call replaces the earlier copy.
    std::string Real(bool pe32Plus)
    {
        return Place(pe32Plus ? "real64.efi" : "real32.efi",
                     Contents(pe32Plus ? KORVANE_PE32PLUS_SAMPLE : KORVANE_PE32_SAMPLE));
    }

    // The bytes the block's digest covers, in their order, and the digest
    // of them that openssl computes.
    std::string DigestFile(const std::string& image)
    {
        // The image must already be signed: the end of the covered range comes from the signature
        // offset that signing stores at 0x2C. SizeOfHeaders is at 0x54 from the PE signature,
        // which is 4 + 20 bytes of signature and file header and then 0x3C into the optional
        // header, in PE32 and PE32+ alike.
        const Bytes bytes = Contents(image);
        const uint32_t peHeaders = U32(bytes, 0x3C);
        const uint32_t sizeOfHeaders = U32(bytes, peHeaders + 0x54);
        const uint32_t signature = U32(bytes, 0x2C);
        // First the 4-byte word at 0x34, where sign puts the value given with --signed-value.
        Bytes covered(bytes.begin() + 0x34, bytes.begin() + 0x38);
        // Then 64 bytes from the start of the optional header, so SizeOfHeaders is included and
        // the CheckSum right after it is not.
        covered.insert(covered.end(), bytes.begin() + peHeaders + 0x18, bytes.begin() + peHeaders + 0x58);
        // Last, everything from the end of the headers up to the signature, including any fill
        // between the image and the signature.
        covered.insert(covered.end(), bytes.begin() + sizeOfHeaders, bytes.begin() + signature);
        Place("covered.bin", covered);
        const std::string digest = (directory_ / "digest.bin").string();
        // An EXPECT, because an ASSERT returns without a value and cannot be used in a function
        // that returns a string.
        EXPECT_EQ(Run({"openssl", "dgst", "-sha256", "-binary", "-out", digest, (directory_ / "covered.bin").string()})
                      .ExitStatus,
                  0);
        return digest;
    }

    // Cuts out the 512 signature bytes at the offset stored in the block. The output name is
    // fixed, so the next image's signature replaces this one.
    std::string SignatureFile(const std::string& image)
    {
        const Bytes bytes = Contents(image);
        const uint32_t signature = U32(bytes, 0x2C);
        return Place("signature.bin", Bytes(bytes.begin() + signature, bytes.begin() + signature + 512));
    }

    // pkeyutl is given a finished digest, not the message, so it has to be told which hash made
    // it. That hash and the one inside MGF1 are both SHA-256, for signing and verifying; only the
    // salt length varies.
    static std::vector<std::string> PssOptions(const std::string& saltLength)
    {
        return {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:" + saltLength,
                "-pkeyopt", "digest:sha256",        "-pkeyopt", "rsa_mgf1_md:sha256"};
    }

    TemporaryDirectory directory_;
    std::string privateKey_;
    std::string publicKey_;
};

TEST_F(SigningCommandTest, SignedRealImagesVerifyWithTheCommandAndWithOpenssl)
{
    for (bool pe32Plus : {false, true}) {
        SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
        const std::string image = Real(pe32Plus);
        // Measured before signing, which makes the file longer; the checks on the new size and the
        // stored offset need the old length.
        const size_t length = fs::file_size(image);
        const ProgramResult signedResult = Korvane({"sign", "--key", privateKey_, "--signed-value", "0x1234", image});
        ASSERT_EQ(signedResult.ExitStatus, 0) << signedResult.Errors;
        const Bytes bytes = Contents(image);
        EXPECT_EQ(bytes.size(), length + 512) << "the signature goes after the image";
        EXPECT_EQ(U32(bytes, 0x28), 0x30313031u);
        EXPECT_EQ(U32(bytes, 0x2C), length);
        EXPECT_EQ(U32(bytes, 0x30), 512u);
        // The value passed on the command line ends up in the word that is first in the covered
        // bytes, so openssl's check below covers it as well.
        EXPECT_EQ(U32(bytes, 0x34), 0x1234u);

        const ProgramResult verified = Korvane({"verify", image});
        EXPECT_EQ(verified.ExitStatus, 0) << verified.Errors;
        EXPECT_EQ(Output(verified), "0x00000000 STATUS_SUCCESS\n");

        std::vector<std::string> check = {"openssl",  "pkeyutl", "-verify",         "-pubin",   "-inkey",
                                          publicKey_, "-in",     DigestFile(image), "-sigfile", SignatureFile(image)};
        // With "auto", openssl takes the salt length from the signature itself, so the test need
        // not know which one the command uses.
        const std::vector<std::string> options = PssOptions("auto");
        check.insert(check.end(), options.begin(), options.end());
        const ProgramResult peer = Run(check);
        EXPECT_EQ(peer.ExitStatus, 0) << Output(peer) << peer.Errors;

        // Signing again replaces the signature at the end.
        ASSERT_EQ(Korvane({"sign", "--key", privateKey_, image}).ExitStatus, 0);
        // A second signature appended after the first would make this length + 1024.
        EXPECT_EQ(fs::file_size(image), length + 512);
        EXPECT_EQ(Korvane({"verify", image}).ExitStatus, 0);
    }
}

TEST_F(SigningCommandTest, OpensslSignaturesOfEverySaltLengthVerify)
{
    const std::string image = Real(false);
    ASSERT_EQ(Korvane({"sign", "--key", privateKey_, image}).ExitStatus, 0);
    // One digest serves every salt length, because the covered bytes end where the signature
    // starts and replacing the signature leaves them alone.
    const std::string digest = DigestFile(image);
    const uint32_t offset = U32(Contents(image), 0x2C);
    // From no salt to the longest that fits: a 512-byte RSA-4096 block less the 32-byte hash and 2
    // bytes of PSS overhead leaves 478.
    for (const char* saltLength : {"0", "20", "32", "478"}) {
        SCOPED_TRACE(testing::Message() << "salt length " << saltLength);
        const std::string signature = (directory_ / "peer.bin").string();
        std::vector<std::string> sign = {"openssl", "pkeyutl", "-sign", "-inkey", privateKey_,
                                         "-in",     digest,    "-out",  signature};
        const std::vector<std::string> options = PssOptions(saltLength);
        sign.insert(sign.end(), options.begin(), options.end());
        ASSERT_EQ(Run(sign).ExitStatus, 0);
        Bytes bytes = Contents(image);
        const Bytes peer = Contents(signature);
        ASSERT_EQ(peer.size(), 512u);
        // Only the signature's 512 bytes are replaced; the rest of the file stays as the command
        // signed it.
        std::copy(peer.begin(), peer.end(), bytes.begin() + offset);
        // The same name that Real gave the image, so the verify below reads the openssl signature.
        Place("real32.efi", bytes);
        const ProgramResult verified = Korvane({"verify", image});
        EXPECT_EQ(verified.ExitStatus, 0) << Output(verified);
    }
}

TEST_F(SigningCommandTest, VerifyPrintsTheStatusOfTheCheckWithItsName)
{
    Bytes tampered = Contents(Real(false));
    const std::string unsignedImage = Place("unsigned.efi", tampered);
    const ProgramResult noBlock = Korvane({"verify", unsignedImage});
    // Exit status 1 means the check ran and rejected the file. A sign request that is refused
    // exits with 2.
    EXPECT_EQ(noBlock.ExitStatus, 1);
    EXPECT_EQ(Output(noBlock), "0xC00000F0 STATUS_INVALID_PARAMETER_2\n");

    const std::string image = Place("tampered.efi", tampered);
    ASSERT_EQ(Korvane({"sign", "--key", privateKey_, image}).ExitStatus, 0);
    // Read back after signing, so that the flipped bit goes into the signed file and not into the
    // unsigned bytes held until now.
    tampered = Contents(image);
    // One changed bit in the covered bytes alters the digest but no layout field, so the check
    // gets as far as the signature and fails there.
    tampered[0x1000] ^= 1;
    Place("tampered.efi", tampered);
    const ProgramResult changed = Korvane({"verify", image});
    EXPECT_EQ(changed.ExitStatus, 1);
    EXPECT_EQ(Output(changed), "0xC000A000 STATUS_INVALID_SIGNATURE\n");

    const ProgramResult notImage = Korvane({"verify", Place("text.txt", Bytes(100, 'x'))});
    EXPECT_EQ(notImage.ExitStatus, 1);
    EXPECT_EQ(Output(notImage), "0xC00000EF STATUS_INVALID_PARAMETER_1\n");
}

TEST_F(SigningCommandTest, VerifyTakesAnotherPublicKey)
{
    const std::string image = Real(true);
    ASSERT_EQ(Korvane({"sign", "--key", privateKey_, image}).ExitStatus, 0);
    EXPECT_EQ(Output(Korvane({"verify", "--public-key", publicKey_, image})), "0x00000000 STATUS_SUCCESS\n");
    // A 2048-bit key makes 256-byte signatures, so it serves two cases: a public key that does not
    // match, and a private key that sign has to refuse.
    const std::string other = (directory_ / "other.pem").string();
    ASSERT_EQ(
        Run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", other}).ExitStatus,
        0);
    const std::string otherPublic = (directory_ / "other_public.pem").string();
    ASSERT_EQ(Run({"openssl", "pkey", "-in", other, "-pubout", "-out", otherPublic}).ExitStatus, 0);
    // A key of the wrong size is reported as a signature that does not verify, with the same
    // status as a changed image.
    EXPECT_EQ(Output(Korvane({"verify", "--public-key", otherPublic, image})), "0xC000A000 STATUS_INVALID_SIGNATURE\n");
    // The driver checks 512-byte signatures: no other key can make them.
    const ProgramResult refused = Korvane({"sign", "--key", other, image});
    EXPECT_EQ(refused.ExitStatus, 2);
    EXPECT_NE(refused.Errors.find("RSA-4096"), std::string::npos) << refused.Errors;
}

TEST_F(SigningCommandTest, LayoutsThatCannotHoldABlockAreRefusedAndLeftUnchanged)
{
    Bytes overlapping = Contents(Real(false));
    const uint32_t peHeaders = U32(overlapping, 0x3C);
    // Builds an image whose PE headers start at 0x20: the first 0x20 bytes of the DOS header, then
    // everything from the old PE headers on. The words from 0x28 to 0x37, where the signature
    // block goes, are then part of the PE headers, and writing the block would destroy them.
    Bytes moved(overlapping.begin(), overlapping.begin() + 0x20);
    moved.resize(0x20 + overlapping.size() - peHeaders);
    std::copy(overlapping.begin() + peHeaders, overlapping.end(), moved.begin() + 0x20);
    // Points the DOS header at the new place. The field at 0x3C now also lies inside the moved
    // headers, so this overwrites four bytes of them, at 0x1C from their start.
    moved[0x3C] = 0x20;
    moved[0x3D] = moved[0x3E] = moved[0x3F] = 0;
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> options;
        const char* message;
    };
    const ImageBytes made = SyntheticImage();
    const Bytes synthetic(made.begin(), made.end());
    Bytes notPe = synthetic;
    // Spoils the first letter of the PE signature and leaves the DOS header valid, so the refusal
    // comes from the later of the two format checks.
    notPe[Synthetic::PeHeaders] = 'X';
    // The last case starts below the limit and ends above it: 0x3FFFFF00 + 0x200 is 0x40000100,
    // which is 0x100 past 1 GiB. It passes only if the end of the signature is compared and not
    // just its start.
    const std::vector<Case> cases = {
        {"not MZ", Bytes(4096, 'x'), {}, "not a PE image"},
        {"no PE headers", notPe, {}, "not a PE image"},
        {"PE headers in the DOS header", moved, {}, "reserved words"},
        {"signature over the section data", synthetic, {"--offset", "0x300"}, "section data"},
        {"signature over the headers", synthetic, {"--offset", "0x100"}, "headers"},
        {"signature past 1 GiB", synthetic, {"--offset", "0x3FFFFF00"}, "1 GiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = Place("refused.exe", c.image);
        std::vector<std::string> arguments = {"sign", "--key", privateKey_};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(image);
        const ProgramResult result = Korvane(arguments);
        EXPECT_EQ(result.ExitStatus, 2);
        EXPECT_NE(result.Errors.find(c.message), std::string::npos) << result.Errors;
        // Compared as a plain condition, so a failure does not print two whole images.
        EXPECT_TRUE(Contents(image) == c.image);
    }
}

TEST_F(SigningCommandTest, ASignatureMayGoWhereOffsetSaysAfterTheImage)
{
    const ImageBytes made = SyntheticImage();
    const Bytes synthetic(made.begin(), made.end());
    const std::string image = Place("placed.exe", synthetic);
    ASSERT_EQ(Korvane({"sign", "--key", privateKey_, "--offset", "0x1000", image}).ExitStatus, 0);
    const Bytes bytes = Contents(image);
    // The offset plus the signature: 0x1000 + 0x200.
    ASSERT_EQ(bytes.size(), 0x1200u);
    // The gap between the old end of the image and the signature has to be zeros. It lies before
    // the signature, so the digest covers it too.
    EXPECT_TRUE(
        std::all_of(bytes.begin() + synthetic.size(), bytes.begin() + 0x1000, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(Output(Korvane({"verify", image})), "0x00000000 STATUS_SUCCESS\n");
}

} // namespace
} // namespace test
