// What ZwQueryInformationProcess tells of a process's image, and process
// objects that keep their identity while referenced, and the image file a
// running process holds, and the threads a client keeps across calls.
#include "ntnative.h"
#include "tests/nt/host_volume_fixture.h"

#include <gmock/gmock.h>

#include <set>
#include <thread>

namespace test {
namespace {

// The name in device form, 43 characters long. HarddiskVolume1 is the volume that RunningImageTest
// reaches as C:.
const std::u16string ImageName = u"\\Device\\HarddiskVolume1\\Programs\\client.exe";

// No volume is mounted here: a process can be created with an image name that has no file behind
// it.
class ProcessInformationTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(machine.GetVerifier().Violations(), std::vector<std::string>{}); }

    // The query on a kernel handle to `process`, opened as a driver opens it.
    NTSTATUS QueryImageName(PEPROCESS process, void* buffer, ULONG length, ULONG& returned)
    {
        // Stays a failure if the code below never runs, so a test cannot mistake that for success.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        // The handle is opened, used and closed within one run as system, so it does not outlive
        // the call whatever the query returns.
        machine.RunAsSystem([&] {
            HANDLE handle = nullptr;
            status = ObOpenObjectByPointer(process, OBJ_KERNEL_HANDLE, nullptr, PROCESS_ALL_ACCESS, *PsProcessType,
                                           KernelMode, &handle);
            if (NT_SUCCESS(status)) {
                status = ZwQueryInformationProcess(handle, ProcessImageFileName, buffer, length, &returned);
                ZwClose(handle);
            }
        });
        return status;
    }

    nt::Machine machine;
};

TEST_F(ProcessInformationTest, ImageNameIsAStringHeaderFollowedByItsCharacters)
{
    auto process = machine.CreateProcess(ImageName, nt::Token::StandardUser());
    // Header, characters and a terminating null. With a 16-byte header on a 64-bit build that is
    // 16 + (43 + 1) * 2 = 104 bytes.
    const ULONG needed = sizeof(UNICODE_STRING) + (ImageName.size() + 1) * sizeof(WCHAR);
    // The 16 bytes beyond the needed length keep the fill value unless the query writes too far.
    // The query is told only the needed length.
    std::vector<unsigned char> buffer(needed + 16, 0xEE);
    ULONG returned = 0;
    ASSERT_STATUS(QueryImageName(process->Object(), buffer.data(), needed, returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, needed);
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    EXPECT_EQ(name->Length, ImageName.size() * sizeof(WCHAR));
    // Length leaves out the terminating null and MaximumLength counts it: 86 and 88 bytes for this
    // name.
    EXPECT_EQ(name->MaximumLength, name->Length + sizeof(WCHAR));
    // The string points into the caller's own buffer, right behind the header, so it is valid only
    // as long as that buffer is.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(name->Buffer), buffer.data() + sizeof(UNICODE_STRING));
    EXPECT_EQ(std::u16string(name->Buffer, name->Length / sizeof(WCHAR)), ImageName);
    EXPECT_EQ(name->Buffer[ImageName.size()], 0);
    EXPECT_EQ(buffer[needed], 0xEE) << "written past the needed length";
}

TEST_F(ProcessInformationTest, AShortBufferGetsBufferTooSmallAndTheNeededLength)
{
    auto process = machine.CreateProcess(ImageName, nt::Token::StandardUser());
    const ULONG needed = sizeof(UNICODE_STRING) + (ImageName.size() + 1) * sizeof(WCHAR);
    // No buffer at all, room for the header alone, and one byte too few.
    for (ULONG length : {ULONG{0}, ULONG{sizeof(UNICODE_STRING)}, needed - 1}) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> buffer(needed, 0xEE);
        ULONG returned = 0;
        // Length zero goes with a null buffer, the usual way for a caller to ask for the size
        // first.
        EXPECT_STATUS(QueryImageName(process->Object(), length != 0 ? buffer.data() : nullptr, length, returned),
                      STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(returned, needed);
        // A refused query writes nothing, not even the header that would have fitted.
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xEE; }));
    }
}

TEST_F(ProcessInformationTest, TheCurrentProcessHandleNamesTheCaller)
{
    auto process = machine.CreateProcess(ImageName, nt::Token::StandardUser());
    std::vector<unsigned char> buffer(1024);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // The pseudo handle means whichever process is current, so the query has to run inside the
    // process.
    process->Run([&] {
        ULONG returned = 0;
        status = ZwQueryInformationProcess(ZwCurrentProcess(), ProcessImageFileName, buffer.data(),
                                           static_cast<ULONG>(buffer.size()), &returned);
    });
    ASSERT_STATUS(status, STATUS_SUCCESS);
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    EXPECT_EQ(std::u16string(name->Buffer, name->Length / sizeof(WCHAR)), ImageName);
}

TEST_F(ProcessInformationTest, AKeptThreadIsOneThreadOfItsProcessInEveryCallAndRunsOneCallAtATime)
{
    auto process = machine.CreateProcess(ImageName, nt::Token::StandardUser());
    // Keeps one thread object across calls, whereas Run on the process uses a different thread.
    auto kept = process->CreateThread();
    PKTHREAD first = nullptr;
    PKTHREAD second = nullptr;
    PKTHREAD madeForOneCall = nullptr;
    kept->Run([&] {
        first = KeGetCurrentThread();
        EXPECT_EQ(IoGetCurrentProcess(), process->Object());
    });
    kept->Run([&] { second = KeGetCurrentThread(); });
    // The kept thread still exists at this point, so its address cannot be reused and the pointers
    // can be compared.
    process->Run([&] { madeForOneCall = KeGetCurrentThread(); });
    EXPECT_EQ(first, second);
    EXPECT_NE(first, madeForOneCall);

    // Like an NT thread it is in one call at a time.
    kept->Run([&] { std::thread([&] { kept->Run([] {}); }).join(); });
    // The inner call comes from a second host thread while the outer one is still running, and
    // this is reported once.
    EXPECT_THAT(machine.GetVerifier().Violations(),
                ::testing::ElementsAre("an emulated thread was entered by a second host thread while it was running"));
    // The violation was expected, and TearDown fails the test for any that remain.
    machine.GetVerifier().ClearViolations();
}

TEST_F(ProcessInformationTest, HandlesToOtherObjectsAndOtherClassesAreRefused)
{
    std::vector<unsigned char> buffer(1024);
    NTSTATUS wrongObject = STATUS_SUCCESS;
    NTSTATUS noHandle = STATUS_SUCCESS;
    NTSTATUS otherClass = STATUS_SUCCESS;
    machine.RunAsSystem([&] {
        ULONG returned = 0;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE directory = nullptr;
        // A valid handle to an object that is not a process, to tell a wrong type apart from a
        // handle that does not exist.
        ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes);
        wrongObject = ZwQueryInformationProcess(directory, ProcessImageFileName, buffer.data(), 1024, &returned);
        ZwClose(directory);
        noHandle = ZwQueryInformationProcess(reinterpret_cast<HANDLE>(0x7FFC), ProcessImageFileName, buffer.data(),
                                             1024, &returned);
        otherClass = ZwQueryInformationProcess(ZwCurrentProcess(), static_cast<PROCESSINFOCLASS>(0), buffer.data(),
                                               1024, &returned);
    });
    EXPECT_STATUS(wrongObject, STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_STATUS(noHandle, STATUS_INVALID_HANDLE);
    EXPECT_STATUS(otherClass, STATUS_INVALID_INFO_CLASS);
    // The wrong type and the unknown handle are ordinary errors that only return a status. The
    // single violation belongs to the information class.
    EXPECT_EQ(machine.GetVerifier().Violations().size(), 1u) << "an unimplemented class fails loudly";
    machine.GetVerifier().ClearViolations();
}

// An object is freed only when its last reference goes, so a process that
// ended while someone holds its object never shares its address with a
// process created later.
TEST_F(ProcessInformationTest, AReferencedProcessObjectIsNeverTakenByANewProcess)
{
    auto ended = machine.CreateProcess(ImageName, nt::Token::StandardUser());
    PEPROCESS held = ended->Object();
    // Taken while the process still holds its own reference, because a pointer to a freed object
    // could not be referenced any more.
    machine.RunAsSystem([&] { ObReferenceObject(held); });
    ended->End();
    // With the owner gone too, the reference taken above is what keeps the object alive.
    ended.reset();

    std::vector<std::unique_ptr<nt::Process>> later;
    // Every even round frees its process at once and every odd round keeps it, so 100 stay alive
    // while freed addresses keep becoming available. If the held object had been freed, its
    // address would be likely to turn up here.
    for (int i = 0; i < 200; ++i) {
        later.push_back(machine.CreateProcess(u"\\Device\\HarddiskVolume1\\other.exe", nt::Token::StandardUser()));
        ASSERT_NE(later.back()->Object(), held);
        if (i % 2 == 0) {
            later.back()->End();
            later.pop_back();
        }
    }
    // The ended process's object still answers for its own image.
    std::vector<unsigned char> buffer(1024);
    ULONG returned = 0;
    // Shows that the object still works after its process ended, beyond merely keeping its
    // address.
    ASSERT_STATUS(QueryImageName(held, buffer.data(), 1024, returned), STATUS_SUCCESS);
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    EXPECT_EQ(std::u16string(name->Buffer, name->Length / sizeof(WCHAR)), ImageName);
    // Gives back the test's reference, and only after the last use of the pointer.
    machine.RunAsSystem([&] { ObDereferenceObject(held); });
}

} // namespace
} // namespace test

namespace test {
namespace {

// Needs the mounted volume, because here the image has to be a real file that can be opened.
class RunningImageTest : public HostVolumeTest {};

TEST_F(RunningImageTest, ARunningImageOpensForReadingOnlyUntilItsProcessEnds)
{
    std::filesystem::create_directory(directory.Path() / "Programs");
    // Must exist at the path ImageName gives, as the opens below use the same file through C:. The
    // content does not matter to the test.
    WriteHostFile(directory.Path() / "Programs" / "client.exe", Bytes(4096, 0x4D));
    auto process = machine.CreateProcess(ImageName, nt::Token::StandardUser());
    struct OpenCase {
        const char* name;
        ACCESS_MASK access;
        ULONG disposition;
        NTSTATUS status;
    };
    // These opens share everything, so a sharing violation can only come from the running process
    // and not from the open itself.
    const ULONG shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const OpenCase cases[] = {
        {"reading", FILE_GENERIC_READ, FILE_OPEN, STATUS_SUCCESS},
        {"writing", FILE_GENERIC_WRITE, FILE_OPEN, STATUS_SHARING_VIOLATION},
        {"overwriting", FILE_GENERIC_WRITE, FILE_OVERWRITE, STATUS_SHARING_VIOLATION},
        {"deletion", DELETE, FILE_OPEN, STATUS_SHARING_VIOLATION},
    };
    // Returns only the status and closes any handle at once, so that no row leaves the file open
    // for the next.
    auto openImage = [&](const OpenCase& row) {
        HANDLE handle = nullptr;
        Outcome opened = files.Open(u"\\??\\C:\\Programs\\client.exe", row.access, shareAll, row.disposition,
                                    FILE_NON_DIRECTORY_FILE, handle);
        if (NT_SUCCESS(opened.status)) {
            files.Close(handle);
        }
        return opened.status;
    };
    for (const OpenCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_STATUS(openImage(row), row.status);
        // The process itself is held to the same.
        NTSTATUS own = STATUS_UNSUCCESSFUL;
        // The handle belongs to this process, so it is closed before the run ends.
        process->Run([&] {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, u"\\??\\C:\\Programs\\client.exe");
            OBJECT_ATTRIBUTES attributes{sizeof attributes, nullptr, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
            IO_STATUS_BLOCK statusBlock{};
            HANDLE handle = nullptr;
            own = NtCreateFile(&handle, row.access, &attributes, &statusBlock, nullptr, 0, shareAll, row.disposition,
                               FILE_NON_DIRECTORY_FILE, nullptr, 0);
            if (NT_SUCCESS(own)) {
                NtClose(handle);
            }
        });
        EXPECT_STATUS(own, row.status);
    }
    // Ending the process is enough to release its image, even though the process object is still
    // held here.
    process->End();
    for (const OpenCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The expected status of the row is ignored on purpose: what was refused before must now
        // succeed. The overwriting row empties the file, but the deletion row after it only needs
        // the file to exist.
        EXPECT_STATUS(openImage(row), STATUS_SUCCESS);
    }
}

} // namespace
} // namespace test
