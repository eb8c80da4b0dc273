// The signature check on image files: the layout checks in their order, the
// ranges the digest covers and those it leaves out, the repetition of
// signatures that fail on their padding, views past the end of a file, the
// limits on a file's length, failures of every step, and real PE images.
// Signatures are made by OpenSSL (client/signing), the check uses mbed TLS.
#include "client/signing/signature_block.h"
#include "driver/admission/signing_public_key.h"
#include "driver/library_hooks/sha256_process.h"
#include "tests/admission/image_check_fixture.h"
#include "tests/admission/library_call_counter.h"
#include "tests/admission/synthetic_image.h"
#include "tests/support/host_files.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace test {
namespace {

using namespace Synthetic;

// The boundary cases are computed from the view, which ends on a page boundary, and not from the
// length of the file.
constexpr uint32_t PageSize = 4096;

// One change made to a freshly signed image, and the status the check must then give.
struct ImageCase {
    const char* what;
    std::function<void(ImageBytes&)> change;
    NTSTATUS expected;
};

class ImageVerifierTest : public ImageCheckTest {
protected:
    // The skip returns from SetUp and gtest then leaves out the test body, so the tests may take
    // the key as present.
    void SetUp() override { REQUIRE_BUILT_IN_SIGNING_KEY(); }

    // Signs a new image for every case, so that one case's change cannot reach the next. A wrong
    // status is reported under the name of its case and the remaining cases still run.
    void RunCases(const std::vector<ImageCase>& cases)
    {
        for (const ImageCase& c : cases) {
            SCOPED_TRACE(c.what);
            ImageBytes image = SignedSyntheticImage();
            c.change(image);
            Place("case.exe", image);
            EXPECT_STATUS(Verify("case.exe"), c.expected);
        }
    }
};

// Changes the lowest bit of one byte, so a second flip restores it. The offset must lie inside the
// image, as nothing checks it here.
void Flip(ImageBytes& image, uint64_t offset)
{
    image[offset] ^= 0x01;
}

// The signed synthetic image is 0xA00 bytes long: its view is one page.
TEST_F(ImageVerifierTest, LayoutFaultsGiveTheirStatusInTheOrderOfTheChecks)
{
    // The last 512 bytes of the 0xA00 are the signature, so it starts at 0x800, which is 0x600
    // past the headers' end at 0x200.
    const uint32_t signature = SizeOfHeaders + 0x600;
    RunCases({
        {"valid", [](ImageBytes&) {}, STATUS_SUCCESS},
        {"no MZ, all else valid", [](ImageBytes& i) { i[0] = 'X'; }, STATUS_INVALID_PARAMETER_1},
        {"no MZ, no marker, bad length",
         [](ImageBytes& i) {
             // Three faults at once: the status must be that of the first check, whatever the
             // later ones would say.
             i[1] = 'X';
             PutU32(i, 0x28, 0);
             PutU32(i, 0x30, 0);
         },
         STATUS_INVALID_PARAMETER_1},
        {"marker bytes \"0101\"", [](ImageBytes& i) { PutU32(i, 0x28, 0x31303130); }, STATUS_INVALID_PARAMETER_2},
        {"no marker, length 511",
         [](ImageBytes& i) {
             // Marker and length are both wrong, and the marker is looked at first.
             PutU32(i, 0x28, 0);
             PutU32(i, 0x30, 511);
         },
         STATUS_INVALID_PARAMETER_2},
        {"length 511, e_lfanew not looked at",
         [](ImageBytes& i) {
             PutU32(i, 0x30, 511);
             // On its own this value gives STATUS_INVALID_PARAMETER_4; here the wrong length must
             // be reported before it is read.
             PutU32(i, 0x3C, 0xFFFFFF10);
         },
         STATUS_INVALID_PARAMETER_3},
        {"length 513", [](ImageBytes& i) { PutU32(i, 0x30, 513); }, STATUS_INVALID_PARAMETER_3},
        {"e_lfanew + 248 passes 2^32", [](ImageBytes& i) { PutU32(i, 0x3C, 0xFFFFFF10); }, STATUS_INVALID_PARAMETER_4},
        {"PE headers one byte past the view", [](ImageBytes& i) { PutU32(i, 0x3C, PageSize - 247); },
         STATUS_INVALID_PARAMETER_4},
        // SizeOfHeaders then reads as 0 from the zeros after the file.
        {"PE headers end at the view's end", [](ImageBytes& i) { PutU32(i, 0x3C, PageSize - 248); },
         STATUS_INVALID_SIGNATURE},
        {"signature one below SizeOfHeaders", [](ImageBytes& i) { PutU32(i, 0x2C, SizeOfHeaders - 1); },
         STATUS_INVALID_PARAMETER_5},
        {"SizeOfHeaders past the signature", [&](ImageBytes& i) { PutU32(i, PeHeaders + 0x54, signature + 1); },
         STATUS_INVALID_PARAMETER_5},
        {"signature offset within 512 of 2^32", [](ImageBytes& i) { PutU32(i, 0x2C, 0xFFFFFE01); },
         STATUS_INVALID_PARAMETER_5},
        {"signature offset 2^32 - 1", [](ImageBytes& i) { PutU32(i, 0x2C, 0xFFFFFFFF); }, STATUS_INVALID_PARAMETER_5},
        {"signature one byte past the view", [](ImageBytes& i) { PutU32(i, 0x2C, PageSize - 511); },
         STATUS_INVALID_PARAMETER_5},
        {"signature ends at the view's end", [](ImageBytes& i) { PutU32(i, 0x2C, PageSize - 512); },
         STATUS_INVALID_SIGNATURE},
    });
}

// Flips single bits on both sides of the borders of the digest's ranges. A flip in a covered byte
// must spoil the signature without breaking the layout, and a flip elsewhere must go unnoticed.
TEST_F(ImageVerifierTest, CoveredBytesInvalidateTheBlockAndOthersDoNot)
{
    const uint32_t signature = SizeOfHeaders + 0x600;
    std::vector<ImageCase> cases;
    auto covered = [&](const char* what, uint64_t offset) {
        // The offset is captured by value because the change runs later, in RunCases, when this
        // call's parameter is gone.
        cases.push_back({what, [offset](ImageBytes& i) { Flip(i, offset); }, STATUS_INVALID_SIGNATURE});
    };
    auto uncovered = [&](const char* what, uint64_t offset) {
        cases.push_back({what, [offset](ImageBytes& i) { Flip(i, offset); }, STATUS_SUCCESS});
    };
    covered("SignedValue, first byte", 0x34);
    // Together with the uncovered byte 0x38 this fixes the end of the first range: 0x34 to 0x37
    // are the four bytes of the value.
    covered("SignedValue, last byte", 0x37);
    covered("optional header magic", OptionalHeader);
    covered("optional header, byte before SizeOfHeaders", OptionalHeader + 59);
    // The flip turns 0x200 into 0x201, still below the signature at 0x800, so the layout passes
    // and the digest has to catch it.
    covered("SizeOfHeaders", OptionalHeader + 60);
    covered("first byte after the headers", SizeOfHeaders);
    covered("last byte before the signature", signature - 1);
    uncovered("DOS header after MZ", 0x02);
    uncovered("reserved bytes 0x38", 0x38);
    uncovered("reserved bytes 0x3B", 0x3B);
    uncovered("DOS stub", 0x40);
    uncovered("PE signature", PeHeaders);
    uncovered("file header", PeHeaders + 0x17);
    // The checksum starts 64 bytes into the optional header, right after the four bytes of
    // SizeOfHeaders, so it marks the end of the second range.
    uncovered("optional header checksum", CheckSum);
    uncovered("data directory", OptionalHeader + 96);
    uncovered("section table", SectionTable32);
    // Byte 0x1FF is left out while 0x200, tested above as the first byte after the headers, is
    // covered.
    uncovered("header padding", SizeOfHeaders - 1);
    // The block states the signature's offset, so it is still found at 0x800 when data follows it.
    // The longer file, 3260 bytes, still fits one page.
    cases.push_back(
        {"bytes appended after the signature", [](ImageBytes& i) { i.insert(i.end(), 700, 0x5A); }, STATUS_SUCCESS});
    RunCases(cases);
}

// The three refusals share one status, so the number of library calls has to tell them apart: a
// wrong hash or a number out of range ends the check after one call, and bad padding uses up the
// limit of 32.
TEST_F(ImageVerifierTest, OnlyInvalidPaddingIsTriedAgainUpToThirtyTwoCalls)
{
    const uint32_t signature = SizeOfHeaders + 0x600;
    struct Case {
        const char* what;
        std::function<void(ImageBytes&)> change;
        NTSTATUS expected;
        unsigned calls;
    };
    const Case cases[] = {
        {"valid", [](ImageBytes&) {}, STATUS_SUCCESS, 1},
        {"fails the final hash comparison", [](ImageBytes& i) { Flip(i, 0x300); }, STATUS_INVALID_SIGNATURE, 1},
        // 1 to any power is 1: the encoded message ends in 0x01, not 0xBC.
        {"invalid padding",
         [&](ImageBytes& i) {
             // Makes the signature the big-endian number 1: 511 zero bytes, then a last byte of 1.
             std::fill(i.begin() + signature, i.end(), 0);
             i[signature + 511] = 1;
         },
         STATUS_INVALID_SIGNATURE, 32},
        {"not below the modulus", [&](ImageBytes& i) { std::fill(i.begin() + signature, i.end(), 0xFF); },
         STATUS_INVALID_SIGNATURE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBytes image = SignedSyntheticImage();
        c.change(image);
        Place("case.exe", image);
        // Reset for each case, so that the count belongs to the one Verify below.
        ResetLibraryCallCounts();
        EXPECT_STATUS(Verify("case.exe"), c.expected);
        EXPECT_EQ(SignatureVerifyCalls(), c.calls);
    }
}

TEST_F(ImageVerifierTest, SignatureAtSizeOfHeadersHashesAnEmptyThirdRange)
{
    // With no section data the image ends with its headers, and the signature can start exactly at
    // SizeOfHeaders, the lowest offset the layout check accepts.
    ImageBytes image = SyntheticImage(false, 0);
    ASSERT_EQ(image.size(), SizeOfHeaders);
    // The third range runs from 0x200 to 0x200. Signer and driver must both take it as zero bytes,
    // or their digests differ.
    ASSERT_TRUE(SignatureBlock::Sign(image, BuiltInSigningKey(), SizeOfHeaders, 0));
    Place("empty.exe", image);
    EXPECT_STATUS(Verify("empty.exe"), STATUS_SUCCESS);
}

// A signature may end past the file inside its last page: the bytes missing
// there read as zeros. Signatures are signed anew (PSS salts are random)
// until one ends in a zero byte, which the file then leaves out.
TEST_F(ImageVerifierTest, SignatureBytesPastTheEndOfTheFileReadAsZeros)
{
    ImageBytes image;
    // About one signature in 256 ends in a zero byte, so the chance that 4096 attempts all miss is
    // roughly one in nine million.
    for (int attempt = 0; attempt < 4096; ++attempt) {
        image = SignedSyntheticImage();
        if (image.back() == 0) {
            break;
        }
    }
    ASSERT_EQ(image.back(), 0) << "no signature ended in a zero byte";
    image.pop_back();
    // The file is now 2559 bytes long and its view still 4096. On a page boundary the missing byte
    // would lie outside the view, and the layout check would refuse the file instead.
    ASSERT_NE(image.size() % PageSize, 0u);
    Place("short.exe", image);
    EXPECT_STATUS(Verify("short.exe"), STATUS_SUCCESS);

    // A signature whose cut-off last byte was not zero does not verify.
    ImageBytes other;
    // Needs a last byte that is not zero, since the view puts a zero in its place and only then is
    // the signature changed. The first attempt nearly always serves.
    do {
        other = SignedSyntheticImage();
    } while (other.back() == 0);
    other.pop_back();
    Place("cut.exe", other);
    EXPECT_STATUS(Verify("cut.exe"), STATUS_INVALID_SIGNATURE);
}

TEST_F(ImageVerifierTest, Pe32PlusLayoutVerifiesAndRefusesChangedSectionData)
{
    // Takes a signed value other than zero as well, so that both the wider optional header and the
    // value's four bytes go through signer and driver.
    ImageBytes image = SignedSyntheticImage(true, 0xDEADBEEF);
    Place("wide.exe", image);
    EXPECT_STATUS(Verify("wide.exe"), STATUS_SUCCESS);
    Flip(image, SizeOfHeaders + 0x10);
    Place("wide.exe", image);
    EXPECT_STATUS(Verify("wide.exe"), STATUS_INVALID_SIGNATURE);
}

// Takes a real file of each format through four states: unsigned, signed, signed with another
// checksum, and signed with changed contents. Each state overwrites the same file on the volume.
TEST_F(ImageVerifierTest, RealPe32AndPe32PlusImagesSignedAndVerified)
{
    for (const char* sample : {KORVANE_PE32_SAMPLE, KORVANE_PE32PLUS_SAMPLE}) {
        SCOPED_TRACE(sample);
        ASSERT_TRUE(std::filesystem::is_regular_file(sample)) << "scripts/setup installs syslinux-efi";
        const Bytes original = ReadHostFile(sample);
        ImageBytes image(original.begin(), original.end());
        Place("real.efi", image);
        EXPECT_STATUS(Verify("real.efi"), STATUS_INVALID_PARAMETER_2) << "an unsigned image has no marker";

        // SizeOfHeaders is 0x54 bytes past the PE signature in both formats: 24 bytes of signature
        // and file header, then 60 into the optional header.
        const uint32_t sizeOfHeaders = GetU32(image, GetU32(image, 0x3C) + 0x54);
        // The present length is passed as the signature's offset, which places the block behind
        // the image's own contents.
        ASSERT_TRUE(SignatureBlock::Sign(image, BuiltInSigningKey(), static_cast<uint32_t>(image.size()), 1));
        Place("real.efi", image);
        EXPECT_STATUS(Verify("real.efi"), STATUS_SUCCESS);

        // The checksum is changed in a copy, so that the last step starts from a valid image and
        // its refusal has one cause.
        ImageBytes checksum = image;
        Flip(checksum, GetU32(image, 0x3C) + 0x58);
        Place("real.efi", checksum);
        EXPECT_STATUS(Verify("real.efi"), STATUS_SUCCESS);

        Flip(image, sizeOfHeaders + 0x100);
        Place("real.efi", image);
        EXPECT_STATUS(Verify("real.efi"), STATUS_INVALID_SIGNATURE);
    }
}

TEST_F(ImageVerifierTest, OpenFailuresGiveTheStatusOfTheOpen)
{
    std::filesystem::create_directory(HostPath("folder"));
    EXPECT_STATUS(Verify("folder"), STATUS_FILE_IS_A_DIRECTORY);
    EXPECT_STATUS(Verify("missing.exe"), STATUS_OBJECT_NAME_NOT_FOUND);
    // An empty file does open; its status comes from the section, which cannot be made over zero
    // bytes.
    Place("empty.exe", {});
    EXPECT_STATUS(Verify("empty.exe"), STATUS_MAPPED_FILE_SIZE_ZERO);
}

TEST_F(ImageVerifierTest, EachFailingStepEndsTheCheckWithItsStatusAndReleasesAll)
{
    Place("valid.exe", SignedSyntheticImage());
    struct Case {
        const char* routine;
        NTSTATUS status;
    };
    // The four injected statuses differ from one another and from the layout statuses, so a match
    // shows that the failing routine's own status came through unchanged.
    for (const Case& c :
         {Case{"ZwCreateFile", STATUS_SHARING_VIOLATION}, Case{"ZwCreateSection", STATUS_INSUFFICIENT_RESOURCES},
          Case{"ObReferenceObjectByHandle", STATUS_OBJECT_TYPE_MISMATCH},
          Case{"MmMapViewInSystemSpace", STATUS_NO_MEMORY}}) {
        SCOPED_TRACE(c.routine);
        machine.GetVerifier().FailCall(c.routine, c.status);
        EXPECT_STATUS(Verify("valid.exe"), c.status);
        machine.GetVerifier().ClearFaults();
        // Checked after each routine and not just in TearDown, so that a handle, reference or view
        // left behind is reported under the step that left it.
        machine.CheckQuiescent();
    }
    // A failed length query is no error: the whole file is mapped.
    machine.GetVerifier().FailCall("ZwQueryInformationFile", STATUS_INVALID_DEVICE_REQUEST);
    // The fault is still set when the test ends; TearDown clears it.
    EXPECT_STATUS(Verify("valid.exe"), STATUS_SUCCESS);
}

// Where the digest runs on the SHA instructions, a state that cannot be saved
// ends the check: with the save's status before the digest, and as a
// signature that does not verify when the library's verification cannot.
TEST_F(ImageVerifierTest, VectorStateThatCannotBeSavedEndsTheCheck)
{
    // Without vector state to save, the injected failures below would never be met and the valid
    // file would pass.
    if (Sha256VectorState() == 0) {
        GTEST_SKIP() << "the digest needs no vector state here";
    }
    Place("valid.exe", SignedSyntheticImage());
    machine.GetVerifier().FailCall("KeSaveExtendedProcessorState", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_STATUS(Verify("valid.exe"), STATUS_INSUFFICIENT_RESOURCES);
    // With 2 the save for the check's own digest succeeds and the one inside the library's
    // verification fails, which the driver can only see as a signature that does not verify.
    machine.GetVerifier().FailCall("KeSaveExtendedProcessorState", STATUS_INSUFFICIENT_RESOURCES, 2);
    EXPECT_STATUS(Verify("valid.exe"), STATUS_INVALID_SIGNATURE);
    machine.GetVerifier().ClearFaults();
    machine.CheckQuiescent();
    // A failed save must leave nothing behind that spoils the next check.
    EXPECT_STATUS(Verify("valid.exe"), STATUS_SUCCESS);
}

// The library does without a few of its blocks (a copy whose failure it
// ignores), so a failed allocation may still let a valid block pass; it
// never lets an invalid one pass, and nothing leaks.
TEST_F(ImageVerifierTest, FailedLibraryAllocationsLeakNothingAndNeverPassAnInvalidBlock)
{
    ImageBytes image = SignedSyntheticImage();
    Place("valid.exe", image);
    Flip(image, 0x300);
    Place("changed.exe", image);
    const size_t before = machine.GetVerifier().LivePoolBlocks();
    unsigned refused = 0;
    // Fails the first allocation, then the second, and so on, until a run ends without having
    // reached the nth. By then each allocation of a valid check has failed once.
    for (unsigned nth = 1;; ++nth) {
        // Bounds the loop in case a failure is reported as delivered on every round.
        ASSERT_LT(nth, 10000u);
        SCOPED_TRACE(testing::Message() << "allocation " << nth);
        machine.GetVerifier().FailAllocation(nth);
        const NTSTATUS valid = Verify("valid.exe");
        // Read before the failure is set again for the changed file, because it has to speak of
        // the valid file's run.
        const bool failed = machine.GetVerifier().AllocationFailureDelivered();
        machine.GetVerifier().FailAllocation(nth);
        // Must hold whichever allocation fails, and also in the last round, where none does for
        // the valid file.
        EXPECT_STATUS(Verify("changed.exe"), STATUS_INVALID_SIGNATURE);
        machine.GetVerifier().ClearFaults();
        EXPECT_EQ(machine.GetVerifier().LivePoolBlocks(), before);
        if (!failed) {
            // No allocation failed in this round, so the valid file has no excuse left and must
            // pass.
            EXPECT_STATUS(valid, STATUS_SUCCESS);
            break;
        }
        EXPECT_TRUE(valid == STATUS_INVALID_SIGNATURE || valid == STATUS_SUCCESS);
        refused += valid == STATUS_INVALID_SIGNATURE ? 1 : 0;
    }
    // Had no failure led to a refusal, the loop would not have shown that failures reach the check
    // at all.
    EXPECT_GT(refused, 0u);
}

// Sparse files of the sizes around the limit cost no disk.
class ImageLengthTest : public ImageCheckTest {
protected:
    // Writes a small unsigned image and stretches the file to the length, which must not be below
    // the image's own. The marker decides how far the layout checks get: 0 stops them at
    // STATUS_INVALID_PARAMETER_2.
    void PlaceSparse(const std::string& name, uintmax_t length, uint32_t marker)
    {
        ImageBytes head = SyntheticImage();
        PutU32(head, 0x28, marker);
        Place(name, head);
        std::filesystem::resize_file(HostPath(name), length);
    }
};

TEST_F(ImageLengthTest, OneGibibyteIsMappedAndOneByteMoreIsRefusedUnmapped)
{
    // The wrong marker serves as a probe: its status can only come from a view that was mapped and
    // read, so it shows that exactly 1 GiB is let through.
    PlaceSparse("limit.exe", 0x40000000, 0);
    EXPECT_STATUS(Verify("limit.exe"), STATUS_INVALID_PARAMETER_2) << "checked as a mapped view";
    // One byte over the limit, then two lengths whose low 32 bits are 0 and 1: a comparison of the
    // low half alone would take those for tiny files.
    for (uintmax_t length : {uintmax_t{0x40000001}, uintmax_t{0x100000000}, uintmax_t{0x100000001}}) {
        SCOPED_TRACE(length);
        PlaceSparse("long.exe", length, 0);
        // Were a section made, this failure would show instead.
        machine.GetVerifier().FailCall("ZwCreateSection", STATUS_NO_MEMORY);
        EXPECT_STATUS(Verify("long.exe"), STATUS_FILE_TOO_LARGE);
        machine.GetVerifier().ClearFaults();
    }
}

TEST_F(ImageLengthTest, AViewLongerThanOneGibibyteIsRefusedWhenTheLengthIsUnknown)
{
    // The marker is valid, so it cannot be the cause of the refusal. The view is rounded up to
    // 0x40001000 bytes, one page over the limit, and its size is the only thing left to judge by.
    PlaceSparse("long.exe", 0x40000001, 0x30313031);
    machine.GetVerifier().FailCall("ZwQueryInformationFile", STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_STATUS(Verify("long.exe"), STATUS_INVALID_FILE_FOR_SECTION);
}

// Calls VerifySignature directly on a fixed digest, with no file or layout involved, so that key,
// digest and signature can be varied one at a time.
class SignatureVerificationTest : public ImageCheckTest {
protected:
    void SetUp() override
    {
        REQUIRE_BUILT_IN_SIGNING_KEY();
        digest_.assign(32, 0);
        for (size_t i = 0; i < digest_.size(); ++i) {
            // Gives 3, 10, 17 and so on up to 31 * 7 + 3 = 220, which fits a byte, so no two bytes
            // of the digest are equal.
            digest_[i] = static_cast<UCHAR>(i * 7 + 3);
        }
    }

    // Signs the digest as it stands, without hashing it again, using PSS with SHA-256 for both the
    // message and the mask. The key stays the caller's.
    std::vector<UCHAR> SignDigest(EVP_PKEY* key, int saltLength)
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        std::vector<UCHAR> signature(EVP_PKEY_get_size(key));
        size_t length = signature.size();
        EXPECT_GT(EVP_PKEY_sign_init(context), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_pss_saltlen(context, saltLength), 0);
        EXPECT_GT(EVP_PKEY_sign(context, signature.data(), &length, digest_.data(), digest_.size()), 0);
        EVP_PKEY_CTX_free(context);
        // The length went in as the buffer's size and came back as the number of bytes written.
        signature.resize(length);
        return signature;
    }

    static std::string PublicKeyText(EVP_PKEY* key)
    {
        BIO* memory = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(memory, key);
        char* data = nullptr;
        const long length = BIO_get_mem_data(memory, &data);
        // The data still belongs to the BIO, so it has to be copied before BIO_free.
        std::string text(data, static_cast<size_t>(length));
        BIO_free(memory);
        return text;
    }

    // The key length is given apart from the text so that a test can count the closing NUL, which
    // c_str() supplies, or leave it out.
    BOOLEAN Check(const std::string& keyText, size_t keyLength, const std::vector<UCHAR>& signature)
    {
        return verifier.VerifySignature(reinterpret_cast<const UCHAR*>(keyText.c_str()), keyLength, digest_.data(),
                                        digest_.size(), signature.data(), signature.size());
    }

    std::vector<UCHAR> digest_;
};

TEST_F(SignatureVerificationTest, AcceptsEverySaltLengthWithTheBuiltInKey)
{
    // 478 is the longest salt that fits: 512 bytes of encoded message less 32 for the hash and 2
    // fixed bytes.
    for (int saltLength : {0, 20, 32, 478}) {
        SCOPED_TRACE(saltLength);
        const std::vector<UCHAR> signature = SignDigest(BuiltInSigningKey(), saltLength);
        EXPECT_TRUE(verifier.VerifySignature(SigningPublicKey, SigningPublicKeyLength, digest_.data(), digest_.size(),
                                             signature.data(), signature.size()));
    }
}

TEST_F(SignatureVerificationTest, NullPointersAndZeroLengthsAreRefusedWithoutTheLibrary)
{
    const std::vector<UCHAR> signature = SignDigest(BuiltInSigningKey(), 32);
    struct Case {
        const char* what;
        const UCHAR* key;
        SIZE_T keyLength;
        const UCHAR* digest;
        SIZE_T digestLength;
        const UCHAR* signature;
        SIZE_T signatureLength;
    };
    const UCHAR* key = SigningPublicKey;
    // Each row breaks one argument and keeps the others valid, so the refusal can have no other
    // cause. 800 is the key's 799 characters and its NUL.
    const Case cases[] = {
        {"null key", nullptr, 800, digest_.data(), 32, signature.data(), 512},
        {"key length 0", key, 0, digest_.data(), 32, signature.data(), 512},
        {"null digest", key, 800, nullptr, 32, signature.data(), 512},
        {"digest length 0", key, 800, digest_.data(), 0, signature.data(), 512},
        {"null signature", key, 800, digest_.data(), 32, nullptr, 512},
        {"signature length 0", key, 800, digest_.data(), 32, signature.data(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLibraryCallCounts();
        EXPECT_FALSE(
            verifier.VerifySignature(c.key, c.keyLength, c.digest, c.digestLength, c.signature, c.signatureLength));
        // A refusal alone could also come from the library; zero parse and verify calls show that
        // the arguments were turned down before it.
        EXPECT_EQ(KeyParseCalls() + SignatureVerifyCalls(), 0u);
    }
}

// The library reads 32 digest bytes whatever length it is given; a digest of
// another length is refused before it can read past it.
TEST_F(SignatureVerificationTest, DigestsOfAnotherLengthThanSha256AreRefused)
{
    const std::vector<UCHAR> signature = SignDigest(BuiltInSigningKey(), 32);
    for (size_t length : {size_t{31}, size_t{33}}) {
        SCOPED_TRACE(length);
        // Copies at most the 32 bytes there are; for 33 the resize then adds a zero. The first 32
        // bytes are then exactly the signed digest, so a check that ignored the length would
        // accept it.
        std::vector<UCHAR> digest(digest_.begin(), digest_.begin() + std::min<size_t>(length, 32));
        digest.resize(length, 0);
        EXPECT_FALSE(verifier.VerifySignature(SigningPublicKey, SigningPublicKeyLength, digest.data(), digest.size(),
                                              signature.data(), signature.size()));
    }
}

TEST_F(SignatureVerificationTest, KeysThatDoNotParseOrAreNotRsaAreRefused)
{
    const std::vector<UCHAR> signature = SignDigest(BuiltInSigningKey(), 32);
    // Built up to the first NUL, so the size asserted next is that of the text without it.
    const std::string builtIn(reinterpret_cast<const char*>(SigningPublicKey));
    ASSERT_EQ(builtIn.size(), 799u);
    EXPECT_TRUE(Check(builtIn, 800, signature));
    EXPECT_FALSE(Check(builtIn, 799, signature)) << "PEM text is parsed only with its NUL";
    EXPECT_FALSE(Check("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----", 60, signature));

    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(ec, nullptr);
    const std::string ecText = PublicKeyText(ec);
    EVP_PKEY_free(ec);
    // The length includes the NUL, so the refusal cannot be put down to unterminated PEM text as
    // in the 799-byte case.
    EXPECT_FALSE(Check(ecText, ecText.size() + 1, signature));
}

} // namespace
} // namespace test
