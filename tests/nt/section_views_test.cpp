// Sections on files and their views in system space: whole pages that hold
// the file's bytes and zeros after its end, read-only, alive while mapped,
// and the errors NT gives for files that cannot back a section. The host
// file is the oracle for what a view must hold.
#include "tests/nt/host_volume_fixture.h"

#include <random>

namespace test {
namespace {

constexpr SIZE_T PageSize = 4096;

// The same seed gives the same bytes on every run, so a failure can be repeated. The low byte of
// each generated number is kept.
Bytes RandomBytes(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(length);
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return bytes;
}

// Adds sections and views to the host volume fixture. TearDown runs the quiescence check before
// the base class is torn down, and a view still mapped then shows up as a held reference, so a
// test must unmap its views and close its handles.
class SectionViewsTest : public HostVolumeTest {
protected:
    void SetUp() override
    {
        HostVolumeTest::SetUp();
        machine.GetVerifier().Checkpoint();
    }

    void TearDown() override
    {
        machine.CheckQuiescent();
        HostVolumeTest::TearDown();
    }

    // The name is widened one char at a time, which is right for ASCII names. Sharing is for
    // reading alone.
    HANDLE OpenForReading(const std::string& name, ACCESS_MASK access = FILE_GENERIC_READ)
    {
        HANDLE handle = nullptr;
        Outcome opened = files.Open(u"\\??\\C:\\" + std::u16string(name.begin(), name.end()), access, FILE_SHARE_READ,
                                    FILE_OPEN, FILE_NON_DIRECTORY_FILE, handle);
        EXPECT_STATUS(opened.status, STATUS_SUCCESS);
        return handle;
    }

    // Without a maximum size the section takes the file's length. The section is unnamed and its
    // handle is a kernel handle, so it is closed through files.Close, which also runs as the
    // system process.
    NTSTATUS CreateSection(HANDLE file, HANDLE& section, PLARGE_INTEGER maximumSize = nullptr,
                           ULONG protection = PAGE_READONLY)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunAsSystem([&] {
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
            status = ZwCreateSection(&section, GENERIC_READ, &attributes, maximumSize, protection, SEC_COMMIT, file);
        });
        return status;
    }

    // Maps a view of the section behind `section`; the reference taken for
    // the mapping is released again once the view holds the section.
    NTSTATUS Map(HANDLE section, PVOID& view, SIZE_T& size)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunAsSystem([&] {
            PVOID object = nullptr;
            // The mapping call takes the section object and not a handle, hence the reference.
            status = ObReferenceObjectByHandle(section, SECTION_MAP_READ, *MmSectionObjectType, KernelMode, &object,
                                               nullptr);
            if (NT_SUCCESS(status)) {
                // The size goes both ways: zero asks for the whole section, and the length
                // actually mapped, in whole pages, comes back.
                status = MmMapViewInSystemSpace(object, &view, &size);
                // Also reached when the mapping failed, so the reference is given back on both
                // outcomes.
                ObDereferenceObject(object);
            }
        });
        return status;
    }

    NTSTATUS Unmap(PVOID view)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunAsSystem([&] { status = MmUnmapViewInSystemSpace(view); });
        return status;
    }

    // A whole view of a file: its bytes, the view's length, and whether
    // what lies after the file's end reads as zeros.
    struct Mapped {
        Bytes contents;
        SIZE_T size;
        bool zerosAfterEnd;
    };

    // Maps, copies and unmaps in one go, so the result stays valid without the view. The file's
    // length has to be passed in because a view knows whole pages only. If mapping fails the
    // result stays empty with zerosAfterEnd false, and the callers' checks fail.
    Mapped MapWhole(const std::string& name, SIZE_T requested, size_t fileLength)
    {
        HANDLE file = OpenForReading(name);
        HANDLE section = nullptr;
        EXPECT_STATUS(CreateSection(file, section), STATUS_SUCCESS);
        PVOID view = nullptr;
        SIZE_T size = requested;
        EXPECT_STATUS(Map(section, view, size), STATUS_SUCCESS);
        Mapped mapped{};
        if (view != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(view);
            // The file's bytes end at whichever comes first, file or view. A file of 100 bytes in
            // a view of 4096 leaves 3996 bytes to be zero; a file of 12288 in a view of 4096
            // leaves none, and the zero check holds trivially.
            const size_t held = std::min(fileLength, size);
            mapped.contents.assign(bytes, bytes + held);
            mapped.size = size;
            mapped.zerosAfterEnd = std::all_of(bytes + held, bytes + size, [](unsigned char b) { return b == 0; });
            EXPECT_STATUS(Unmap(view), STATUS_SUCCESS);
        }
        files.Close(section);
        files.Close(file);
        return mapped;
    }
};

TEST_F(SectionViewsTest, ViewsAreWholePagesOfTheFileWithZerosAfterItsEnd)
{
    // 64 MiB and more take more than one paging read.
    for (size_t length : {size_t{1}, size_t{100}, PageSize - 1, PageSize, PageSize + 1, 3 * PageSize + 5,
                          (size_t{64} << 20) + PageSize + 7}) {
        SCOPED_TRACE(length);
        const Bytes contents = RandomBytes(length, static_cast<unsigned>(length));
        WriteHostFile(directory / "file", contents);
        const Mapped mapped = MapWhole("file", 0, length);
        // Rounded up to pages: 1 gives 4096, 4096 stays 4096, 4097 gives 8192 and 12293 gives
        // 16384.
        EXPECT_EQ(mapped.size, (length + PageSize - 1) / PageSize * PageSize);
        EXPECT_TRUE(mapped.contents == contents);
        EXPECT_TRUE(mapped.zerosAfterEnd);
    }
}

TEST_F(SectionViewsTest, AShorterViewIsRoundedUpToWholePagesOfTheFile)
{
    const Bytes contents = RandomBytes(3 * PageSize, 7);
    WriteHostFile(directory / "file", contents);
    // The 100 bytes asked for grow to one page, and the file's other two pages stay out of the
    // view.
    const Mapped mapped = MapWhole("file", 100, contents.size());
    EXPECT_EQ(mapped.size, PageSize);
    EXPECT_TRUE(mapped.contents == Bytes(contents.begin(), contents.begin() + PageSize));
}

TEST_F(SectionViewsTest, FilesThatCannotBackASectionGetNtsStatus)
{
    WriteHostFile(directory / "empty", {});
    WriteHostFile(directory / "file", RandomBytes(5000, 1));
    HANDLE section = nullptr;

    HANDLE empty = OpenForReading("empty");
    EXPECT_STATUS(CreateSection(empty, section), STATUS_MAPPED_FILE_SIZE_ZERO);
    files.Close(empty);

    // The open succeeds without the right to read data, so the refusal has to come from creating
    // the section.
    HANDLE attributesOnly = OpenForReading("file", FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    EXPECT_STATUS(CreateSection(attributesOnly, section), STATUS_ACCESS_DENIED);
    files.Close(attributesOnly);

    HANDLE file = OpenForReading("file");
    LARGE_INTEGER longer;
    // One byte more than the file holds. A read-only section cannot extend its file.
    longer.QuadPart = 5001;
    EXPECT_STATUS(CreateSection(file, section, &longer), STATUS_SECTION_TOO_BIG);
    ASSERT_STATUS(CreateSection(file, section), STATUS_SUCCESS);
    // A valid handle of the wrong type: the section is passed where a file is expected.
    HANDLE notAFile = nullptr;
    EXPECT_STATUS(CreateSection(section, notAFile), STATUS_OBJECT_TYPE_MISMATCH);
    PVOID view = nullptr;
    // The section holds 5000 bytes. Both 5000 and 5001 round up to 8192, so the refusal shows that
    // the limit is compared in bytes, before rounding.
    SIZE_T size = 5001;
    EXPECT_STATUS(Map(section, view, size), STATUS_INVALID_VIEW_SIZE);
    files.Close(section);
    files.Close(file);
}

// A section shorter than its file is paged in by reads through the file's
// device, 64 MiB at most each.
TEST_F(SectionViewsTest, AShorterSectionEndsItsViewWithZeros)
{
    // The file's length and the section's maximum size, both in bytes, the second being the
    // smaller.
    struct Case {
        size_t file;
        LONGLONG section;
    };
    // The first section ends at 4106, inside the second page. The second ends one byte past 64
    // MiB, so a single read of the largest size cannot fill it.
    for (const Case& c :
         {Case{3 * PageSize, PageSize + 10}, Case{(size_t{64} << 20) + PageSize + 7, (LONGLONG{64} << 20) + 1}}) {
        SCOPED_TRACE(c.section);
        const Bytes contents = RandomBytes(c.file, 3);
        WriteHostFile(directory / "file", contents);
        HANDLE file = OpenForReading("file");
        HANDLE section = nullptr;
        LARGE_INTEGER maximum;
        maximum.QuadPart = c.section;
        ASSERT_STATUS(CreateSection(file, section, &maximum), STATUS_SUCCESS);
        PVOID view = nullptr;
        SIZE_T size = 0;
        ASSERT_STATUS(Map(section, view, size), STATUS_SUCCESS);
        EXPECT_EQ(size, (c.section + PageSize - 1) / PageSize * PageSize);
        const auto* bytes = static_cast<const unsigned char*>(view);
        EXPECT_TRUE(std::equal(bytes, bytes + c.section, contents.begin()));
        // The file has random bytes at these offsets, so the zeros show that the view stops at the
        // section's end and not at the file's.
        EXPECT_TRUE(std::all_of(bytes + c.section, bytes + size, [](unsigned char b) { return b == 0; }));
        Unmap(view);
        files.Close(section);
        files.Close(file);
    }
}

TEST_F(SectionViewsTest, AViewOutlivesItsHandlesAndHoldsItsSectionUntilUnmapped)
{
    const Bytes contents = RandomBytes(6000, 4);
    WriteHostFile(directory / "file", contents);
    HANDLE file = OpenForReading("file");
    HANDLE section = nullptr;
    ASSERT_STATUS(CreateSection(file, section), STATUS_SUCCESS);
    PVOID view = nullptr;
    SIZE_T size = 0;
    ASSERT_STATUS(Map(section, view, size), STATUS_SUCCESS);
    files.Close(section);
    files.Close(file);
    // Both handles are closed by now, so the mapping alone keeps the section and its bytes alive.
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), static_cast<const unsigned char*>(view)));

    // Checked while the view is still mapped. The single violation must name the section; the
    // closed handles must add none.
    machine.CheckQuiescent();
    const std::vector<std::string> held = machine.GetVerifier().Violations();
    ASSERT_EQ(held.size(), 1u) << "a mapped view shows as a reference left held";
    EXPECT_NE(held[0].find("Section"), std::string::npos) << held[0];
    // Cleared so that the count after the second unmap starts from zero.
    machine.GetVerifier().ClearViolations();

    EXPECT_STATUS(Unmap(view), STATUS_SUCCESS);
    // The address is stale by now. The call must return an error and also record a violation.
    EXPECT_STATUS(Unmap(view), STATUS_NOT_MAPPED_VIEW);
    EXPECT_EQ(machine.GetVerifier().Violations().size(), 1u) << "unmapping twice is a broken contract";
    machine.GetVerifier().ClearViolations();
}

TEST_F(SectionViewsTest, ViewsAreReadOnly)
{
    WriteHostFile(directory / "file", RandomBytes(100, 5));
    HANDLE file = OpenForReading("file");
    HANDLE section = nullptr;
    ASSERT_STATUS(CreateSection(file, section), STATUS_SUCCESS);
    PVOID view = nullptr;
    SIZE_T size = 0;
    ASSERT_STATUS(Map(section, view, size), STATUS_SUCCESS);
    // The write runs in the death test's child process, so the view is still there to be unmapped
    // here. Volatile keeps the compiler from dropping the store.
    EXPECT_DEATH(static_cast<volatile unsigned char*>(view)[0] = 1, "");
    Unmap(view);
    files.Close(section);
    files.Close(file);
}

TEST_F(SectionViewsTest, AReadPastTheViewFaults)
{
    // A view of the host file itself, and a view filled by paging reads
    // (a section shorter than its file); neither is followed by readable
    // memory, not even when another view was mapped just before it (the
    // host places new mappings right below the last).
    WriteHostFile(directory / "file", RandomBytes(3 * PageSize, 8));
    for (bool shorter : {false, true}) {
        SCOPED_TRACE(shorter ? "filled view" : "host view");
        HANDLE file = OpenForReading("file");
        HANDLE section = nullptr;
        LARGE_INTEGER maximum;
        // The limit is used in the filled case alone. In both cases the section goes on past the
        // one page that is mapped, so a fault at its end cannot be put down to a lack of data.
        maximum.QuadPart = PageSize + 1;
        ASSERT_STATUS(CreateSection(file, section, shorter ? &maximum : nullptr), STATUS_SUCCESS);
        PVOID views[2] = {};
        SIZE_T size = PageSize;
        for (PVOID& view : views) {
            // Set again for each mapping, because Map writes the mapped length back into it.
            size = PageSize;
            ASSERT_STATUS(Map(section, view, size), STATUS_SUCCESS);
        }
        ASSERT_EQ(size, PageSize);
        for (PVOID view : views) {
            const auto* bytes = static_cast<const volatile unsigned char*>(view);
            // The comparison holds for whatever value is there; what counts is that the volatile
            // read at offset 4095 succeeds, while the one at 4096 must fault.
            EXPECT_EQ(bytes[size - 1], bytes[size - 1]);
            EXPECT_DEATH((void)bytes[size], "");
        }
        for (PVOID view : views) {
            Unmap(view);
        }
        files.Close(section);
        files.Close(file);
    }
}

TEST_F(SectionViewsTest, OnlyReadOnlySectionsAreMadeAndOthersFailLoudly)
{
    WriteHostFile(directory / "file", RandomBytes(100, 6));
    HANDLE file = OpenForReading("file");
    HANDLE section = nullptr;
    EXPECT_STATUS(CreateSection(file, section, nullptr, PAGE_READWRITE), STATUS_INVALID_PAGE_PROTECTION);
    // The refusal is recorded as a violation besides the status, so a driver that ignores the
    // status is still noticed. No section was made, so the file is all there is to close.
    EXPECT_EQ(machine.GetVerifier().Violations().size(), 1u);
    machine.GetVerifier().ClearViolations();
    files.Close(file);
}

} // namespace
} // namespace test
