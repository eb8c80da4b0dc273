// Admission of the process behind a request: its image is verified unless it
// is the last admitted process, refusals are not remembered, the cache holds
// its process so that no later process can be taken for it, and image names
// longer than the first buffer are had through a second query.
#include "driver/core/pool_tag.h"
#include "tests/admission/caller_admission_fixture.h"
#include "tests/admission/library_call_counter.h"

namespace test {
namespace {

TEST_F(CallerAdmissionTest, TheLastAdmittedProcessIsAdmittedWithoutAnotherVerification)
{
    auto a = Start("signed.exe");
    EXPECT_TRUE(Admit(*a));
    EXPECT_TRUE(Admit(*a));
    EXPECT_EQ(SignatureVerifyCalls(), 1u);
    EXPECT_EQ(Globals.LastAdmittedProcess, a->Object());
}

TEST_F(CallerAdmissionTest, OnlyTheLastAdmittedProcessIsRemembered)
{
    auto a = Start("signed.exe");
    auto b = Start("other.exe");
    EXPECT_TRUE(Admit(*a));
    EXPECT_TRUE(Admit(*b));
    EXPECT_TRUE(Admit(*a));
    EXPECT_EQ(SignatureVerifyCalls(), 3u);
    EXPECT_EQ(Globals.LastAdmittedProcess, a->Object());
    // The references on the displaced processes were given back: the
    // verifier holds the driver to one, on a.
}

TEST_F(CallerAdmissionTest, ARefusedProcessIsVerifiedAgainOnEveryRequest)
{
    auto admitted = Start("signed.exe");
    ASSERT_TRUE(Admit(*admitted));
    auto refused = Start("tampered.exe");
    for (unsigned request = 1; request <= 3; ++request) {
        EXPECT_FALSE(Admit(*refused));
        EXPECT_EQ(SignatureVerifyCalls(), 1 + request);
    }
    EXPECT_EQ(Globals.LastAdmittedProcess, admitted->Object());
    auto unsigned_ = Start("missing.exe");
    EXPECT_FALSE(Admit(*unsigned_));
}

TEST_F(CallerAdmissionTest, AnAdmittedProcessStaysAdmittedWhenItsImageChanges)
{
    auto a = Start("signed.exe");
    ASSERT_TRUE(Admit(*a));
    Place("signed.exe", ImageBytes(100, 0));
    EXPECT_TRUE(Admit(*a));
    EXPECT_EQ(SignatureVerifyCalls(), 1u);
}

TEST_F(CallerAdmissionTest, AProcessCreatedAfterTheAdmittedOneEndedIsVerified)
{
    auto a = Start("signed.exe");
    ASSERT_TRUE(Admit(*a));
    const PEPROCESS ended = a->Object();
    a->End();
    a.reset();
    for (int i = 0; i < 50; ++i) {
        auto later = Start("tampered.exe");
        ASSERT_NE(later->Object(), ended);
        EXPECT_FALSE(Admit(*later));
        later->End();
    }
    EXPECT_EQ(SignatureVerifyCalls(), 51u);
    EXPECT_EQ(Globals.LastAdmittedProcess, ended);
}

TEST_F(CallerAdmissionTest, AProcessWhoseImageNameCannotBeHadIsRefused)
{
    auto a = Start("signed.exe");
    struct Case {
        const char* what;
        std::function<void(nt::Verifier&)> fault;
    };
    const Case cases[] = {
        {"the process cannot be opened",
         [](nt::Verifier& v) { v.FailCall("ObOpenObjectByPointer", STATUS_ACCESS_DENIED); }},
        {"the query fails", [](nt::Verifier& v) { v.FailCall("ZwQueryInformationProcess", STATUS_ACCESS_DENIED); }},
        {"too small, with no length",
         [](nt::Verifier& v) { v.FailCall("ZwQueryInformationProcess", STATUS_BUFFER_TOO_SMALL); }},
        {"no pool for the name", [](nt::Verifier& v) { v.FailAllocation(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault(machine.GetVerifier());
        EXPECT_FALSE(Admit(*a));
        machine.GetVerifier().ClearFaults();
        EXPECT_EQ(Globals.LastAdmittedProcess, nullptr);
    }
    EXPECT_EQ(SignatureVerifyCalls(), 0u);
    EXPECT_TRUE(Admit(*a));
}

TEST_F(CallerAdmissionTest, NoProcessIsNoRequesterEvenBeforeAnyAdmission)
{
    ASSERT_EQ(Globals.LastAdmittedProcess, nullptr);
    bool admitted = true;
    PUNICODE_STRING name = reinterpret_cast<PUNICODE_STRING>(1);
    machine.RunAsSystem([&] {
        admitted = Globals.Admission->AdmitCaller(nullptr) != FALSE;
        name = Globals.Admission->QueryProcessImageName(nullptr);
    });
    EXPECT_FALSE(admitted);
    EXPECT_EQ(name, nullptr);
}

// The name blocks the driver holds while the system fills them in.
std::vector<size_t> DriverBlockSizes(nt::Verifier& verifier)
{
    std::vector<size_t> sizes;
    verifier.ForEachPoolBlock([&](const void*, size_t size, ULONG tag) {
        if (tag == DriverPoolTag) {
            sizes.push_back(size);
        }
    });
    return sizes;
}

size_t Count(const std::vector<size_t>& sizes, size_t size)
{
    return static_cast<size_t>(std::count(sizes.begin(), sizes.end(), size));
}

TEST_F(CallerAdmissionTest, ANameLongerThanTheFirstBlockIsHadThroughASecondQuery)
{
    const std::string folder(200, 'd');
    const std::string image = folder + "/" + std::string(100, 'n') + ".exe";
    Place(image, SignedSyntheticImage());
    auto a = Start(image);
    const size_t nameBytes = (std::u16string(u"\\Device\\HarddiskVolume1\\").size() + image.size()) * sizeof(WCHAR);
    const size_t needed = sizeof(UNICODE_STRING) + nameBytes + sizeof(WCHAR);
    ASSERT_GT(needed, 520u);

    std::vector<size_t> first;
    std::vector<size_t> second;
    nt::Verifier& verifier = machine.GetVerifier();
    const std::vector<size_t> before = DriverBlockSizes(verifier);
    verifier.BeforeCall("ZwQueryInformationProcess", [&] {
        first = DriverBlockSizes(verifier);
        verifier.BeforeCall("ZwQueryInformationProcess", [&] { second = DriverBlockSizes(verifier); });
    });
    EXPECT_TRUE(Admit(*a));
    // The first block offers 520 bytes after its header, the second the
    // length the system asked for; each has room for a final NUL.
    const size_t firstBlock = sizeof(UNICODE_STRING) + 520 + sizeof(WCHAR);
    const size_t secondBlock = sizeof(UNICODE_STRING) + needed + sizeof(WCHAR);
    EXPECT_EQ(Count(first, firstBlock), Count(before, firstBlock) + 1);
    EXPECT_EQ(Count(second, secondBlock), Count(before, secondBlock) + 1);
    EXPECT_EQ(Count(second, firstBlock), Count(before, firstBlock)) << "the first block is released first";
}

} // namespace
} // namespace test
