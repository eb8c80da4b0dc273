// The verifier catches each broken contract it names. A small driver of the
// test's own breaks one contract per request kind.
#include "nt/machine.h"
#include "nt/request_outcome.h"
#include "ntnative.h"
#include "tests/support/status_assertions.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr ULONG TestTag = 0x74736554; // "Test"
// A control code whose answer says more than the caller's output holds.
constexpr ULONG OverlongAnswer = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// A control code answered with the system buffer as the driver found it.
constexpr ULONG EchoBuffer = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Breaks the rule that an IRP is completed once.
constexpr ULONG CompleteTwice = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The IRP is completed, yet the dispatch routine returns STATUS_PENDING without having called
// IoMarkIrpPending.
constexpr ULONG PendWithoutMark = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The returned status and the one stored in the IRP disagree.
constexpr ULONG ReturnOtherStatus = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG NeverComplete = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The code itself carries the access it needs, so the check on the handle comes before the driver.
// In the dispatch routine it would take the default branch and succeed.
constexpr ULONG NeedsReadAccess = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x807, METHOD_BUFFERED, FILE_READ_ACCESS);

// The IRP that NeverComplete left open, kept so that its test can complete it in the end.
PIRP heldIrp = nullptr;
// Major functions in the order they arrived. It is global because the dispatch routine has no
// fixture to reach, so SetUp has to empty it.
std::vector<UCHAR> cleanupAndClose;

// The result is stored before IoCompleteRequest, since the IRP no longer belongs to the driver
// afterwards. For the same reason the status returned is the parameter and not a field read back
// from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Serves all major functions. Cleanup and close are noted, whatever is not a device control
// succeeds at once, and the control code then picks the contract to break.
NTSTATUS NTAPI TestDispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_CLEANUP || stack->MajorFunction == IRP_MJ_CLOSE) {
        cleanupAndClose.push_back(stack->MajorFunction);
    }
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) {
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    ULONG output = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case OverlongAnswer:
        // One byte more than the caller's buffer: an output of 8 is answered with 9.
        return Complete(irp, STATUS_SUCCESS, output + 1);
    case EchoBuffer:
        // Claims the whole output length without writing anything, so the caller sees the system
        // buffer as the driver received it, including the part beyond the input.
        return Complete(irp, STATUS_SUCCESS, output);
    case CompleteTwice:
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    case PendWithoutMark:
        Complete(irp, STATUS_SUCCESS, 0);
        return STATUS_PENDING;
    case ReturnOtherStatus:
        Complete(irp, STATUS_UNSUCCESSFUL, 0);
        return STATUS_SUCCESS;
    case NeverComplete:
        // The status claims success while the IRP stays open.
        heldIrp = irp;
        return STATUS_SUCCESS;
    default:
        return Complete(irp, STATUS_SUCCESS, 0);
    }
}

// Set by TestEntry, and used by the test that deletes the device under an open handle.
PDEVICE_OBJECT testDevice = nullptr;

NTSTATUS NTAPI TestEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // The same routine goes into all slots, so the create, cleanup and close requests around a
    // control also reach it.
    for (PDRIVER_DISPATCH& entry : driver->MajorFunction) {
        entry = TestDispatch;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\VerifierTest");
    UNICODE_STRING sddl;
    // Full access for the system account and generic read for everyone. The user process is
    // therefore refused GENERIC_WRITE, which one of the tests relies on.
    RtlInitUnicodeString(&sddl, u"D:P(A;;GA;;;SY)(A;;GR;;;WD)");
    NTSTATUS status = IoCreateDeviceSecure(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &sddl, nullptr,
                                           &testDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\??\\VerifierTest");
    return IoCreateSymbolicLink(&link, &name);
}

// Plays the part of the driver's global data. Its address and size go to LoadDriver, and a
// reference whose object is pointed at from here counts as held on purpose and not as leaked.
struct TestImageData {
    PVOID cachedObject;
} imageData;

// Loads the test driver into a fresh machine and sends it requests from a standard user's process.
// Tests then compare the complete list of violations, so an unexpected one fails them as well as a
// missing one.
class VerifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        heldIrp = nullptr;
        cleanupAndClose.clear();
        // The globals are reset before the driver is loaded, so nothing from an earlier test is
        // left when its requests begin.
        ASSERT_STATUS(machine.LoadDriver(u"VerifierTest", {TestEntry, &imageData, sizeof imageData}), STATUS_SUCCESS);
        user = machine.CreateProcess(u"\\Device\\HarddiskVolume1\\user.exe", nt::Token::StandardUser());
    }

    // The name is in lower case on purpose: OBJ_CASE_INSENSITIVE must still find the link. The
    // handle belongs to the user process, so Control and Close have to run there too. A caller
    // that expects a refusal passes `status` to receive it.
    HANDLE Open(ACCESS_MASK access, NTSTATUS* status = nullptr)
    {
        HANDLE handle = nullptr;
        user->Run([&] {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, u"\\??\\verifiertest");
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
            IO_STATUS_BLOCK statusBlock{};
            NTSTATUS result = NtCreateFile(&handle, access, &attributes, &statusBlock, nullptr, 0, 0, FILE_OPEN, 0,
                                           nullptr, 0);
            if (status != nullptr) {
                *status = result;
            }
        });
        return handle;
    }

    // The vectors' sizes are the buffer lengths sent, so an empty vector means no buffer. The
    // status is the one the call returned, not the one in the status block.
    NTSTATUS Control(HANDLE handle, ULONG code, std::vector<UCHAR>& input, std::vector<UCHAR>& output)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        user->Run([&] {
            IO_STATUS_BLOCK statusBlock{};
            status = NtDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &statusBlock, code, input.data(),
                                           static_cast<ULONG>(input.size()), output.data(),
                                           static_cast<ULONG>(output.size()));
        });
        return status;
    }

    void Close(HANDLE handle)
    {
        user->Run([&] { EXPECT_STATUS(NtClose(handle), STATUS_SUCCESS); });
    }

    std::vector<std::string> Violations() { return machine.GetVerifier().Violations(); }

    nt::Machine machine;
    // Declared after the machine and so destroyed before it.
    std::unique_ptr<nt::Process> user;
};

TEST_F(VerifierTest, LeakedPoolBlockIsReported)
{
    // The pointer is dropped on purpose. The leak is reported by CheckQuiescent, since until then
    // the block could still be freed.
    machine.RunAsSystem([] { ExAllocatePoolWithTag(NonPagedPool, 48, TestTag); });
    machine.CheckQuiescent();
    EXPECT_THAT(Violations(), ElementsAre("pool block of 48 bytes, tag 'Test', leaked"));
}

TEST_F(VerifierTest, DoubleFreeAndForeignTagAreReported)
{
    machine.RunAsSystem([] {
        PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, TestTag);
        // The wrong tag is reported but the block is freed all the same, which is why the next
        // call, with the right tag, counts as a second free.
        ExFreePoolWithTag(block, 0x31303130);
        ExFreePoolWithTag(block, TestTag);
    });
    EXPECT_THAT(Violations(),
                ElementsAre(HasSubstr("allocated with tag 'Test' freed with tag '0101'"), HasSubstr("freed twice")));
}

TEST_F(VerifierTest, FreshPoolIsNotZeroed)
{
    machine.RunAsSystem([] {
        auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 64, TestTag));
        int zeros = 0;
        // Every one of the 64 bytes must differ from zero, so a driver that forgets to initialise
        // its block reads a pattern and not a convenient zero.
        for (int i = 0; i < 64; ++i) {
            zeros += block[i] == 0;
        }
        EXPECT_EQ(zeros, 0);
        ExFreePoolWithTag(block, TestTag);
    });
}

TEST_F(VerifierTest, PoolBlocksOfAPageOrMoreStartOnAPage)
{
    machine.RunAsSystem([] {
        // Beside a small block, so that the large ones cannot be aligned by luck of the heap alone.
        PVOID small = ExAllocatePoolWithTag(NonPagedPool, 24, TestTag);
        // Exactly one page, a little more than one, and 131080 bytes, which is no multiple of a
        // page.
        for (SIZE_T size : {SIZE_T{PAGE_SIZE}, SIZE_T{PAGE_SIZE + 16}, SIZE_T{128 * 1024 + 8}}) {
            auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, TestTag));
            // A failed assertion returns from the lambda only; the checks after RunAsSystem still
            // run.
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % PAGE_SIZE, 0u) << size;
            // Touches the last byte, so alignment must not have been bought with a shorter block.
            block[size - 1] = 1;
            ExFreePoolWithTag(block, TestTag);
        }
        ExFreePoolWithTag(small, TestTag);
    });
    EXPECT_THAT(Violations(), IsEmpty());
}

TEST_F(VerifierTest, LeakedKernelHandleAndReferenceAreReported)
{
    machine.RunAsSystem([] {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\LeakedDirectory");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE directory = nullptr;
        ASSERT_STATUS(ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
        PVOID object = nullptr;
        // Neither the handle nor this reference is released. They are separate leaks and must be
        // reported separately.
        ASSERT_STATUS(ObReferenceObjectByHandle(directory, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
    });
    machine.CheckQuiescent();
    EXPECT_THAT(Violations(), ElementsAre("kernel handle to \\Device\\LeakedDirectory left open",
                                          "1 reference(s) to \\Device\\LeakedDirectory left held"));
}

TEST_F(VerifierTest, OnlyAReferenceThatTheDriverDataPointsAtIsHeld)
{
    PEPROCESS process = user->Object();
    machine.RunAsSystem([&] {
        // Two references against one pointer in the driver's data: the pointer accounts for one,
        // and the other is reported.
        ObReferenceObject(process);
        ObReferenceObject(process);
        imageData.cachedObject = process;
    });
    machine.CheckQuiescent();
    EXPECT_THAT(Violations(), ElementsAre(HasSubstr("1 reference(s) to")));

    // The list is cleared so that the second check shows its own result. With the pointer gone,
    // both references are unaccounted for.
    machine.GetVerifier().ClearViolations();
    imageData.cachedObject = nullptr;
    machine.CheckQuiescent();
    EXPECT_THAT(Violations(), ElementsAre(HasSubstr("2 reference(s) to")));
    // Gives both references back so that the process is not kept alive past the test.
    machine.RunAsSystem([&] {
        ObDereferenceObject(process);
        ObDereferenceObject(process);
    });
}

TEST_F(VerifierTest, OverlongInformationIsReportedAndNotCopiedPastTheBuffer)
{
    HANDLE handle = Open(GENERIC_READ);
    std::vector<UCHAR> input(4, 0x11);
    std::vector<UCHAR> output(8, 0);
    EXPECT_STATUS(Control(handle, OverlongAnswer, input, output), STATUS_SUCCESS);
    // The excess is a violation and not an error to the caller, whose request still succeeds. The
    // 9 is the output length of 8 plus one.
    EXPECT_THAT(Violations(), ElementsAre("IRP completed with Information 9 larger than its output buffer of 8 bytes"));
    Close(handle);
}

TEST_F(VerifierTest, SystemBufferBeyondTheInputHoldsAPattern)
{
    HANDLE handle = Open(GENERIC_READ);
    std::vector<UCHAR> input = {1, 2, 3};
    std::vector<UCHAR> output(8, 0);
    EXPECT_STATUS(Control(handle, EchoBuffer, input, output), STATUS_SUCCESS);
    // Buffered requests share one system buffer for input and output. The 3 input bytes come back
    // first, and the other 5 hold the fill pattern, so a driver that reads past its input or
    // returns unwritten bytes gives itself away.
    EXPECT_THAT(output, ElementsAre(1, 2, 3, 0xB7, 0xB7, 0xB7, 0xB7, 0xB7));
    Close(handle);
}

TEST_F(VerifierTest, DoubleCompletionIsReported)
{
    HANDLE handle = Open(GENERIC_READ);
    std::vector<UCHAR> none;
    // The status is left unchecked here, as the test is about the violation.
    Control(handle, CompleteTwice, none, none);
    EXPECT_THAT(Violations(), ElementsAre(HasSubstr("completed twice")));
    Close(handle);
}

TEST_F(VerifierTest, PendingWithoutMarkIsReported)
{
    HANDLE handle = Open(GENERIC_READ);
    std::vector<UCHAR> none;
    Control(handle, PendWithoutMark, none, none);
    EXPECT_THAT(Violations(), ElementsAre("IRP_MJ_DEVICE_CONTROL to \\Device\\VerifierTest returned STATUS_PENDING "
                                          "without marking the IRP pending"));
    Close(handle);
}

TEST_F(VerifierTest, ReturnedStatusOtherThanTheCompletedOneIsReported)
{
    HANDLE handle = Open(GENERIC_READ);
    std::vector<UCHAR> none;
    Control(handle, ReturnOtherStatus, none, none);
    // The returned status comes first and the completed one second, so the message shows which
    // side is which.
    EXPECT_THAT(Violations(), ElementsAre("IRP_MJ_DEVICE_CONTROL to \\Device\\VerifierTest returned 0x00000000 "
                                          "STATUS_SUCCESS but completed the IRP with 0xC0000001 STATUS_UNSUCCESSFUL"));
    Close(handle);
}

TEST_F(VerifierTest, UncompletedIrpIsReported)
{
    HANDLE handle = Open(GENERIC_READ);
    std::vector<UCHAR> none;
    Control(handle, NeverComplete, none, none);
    // Reported as soon as the dispatch routine returns, without waiting for the quiescence check.
    EXPECT_THAT(Violations(), ElementsAre(HasSubstr("without completing the IRP or returning STATUS_PENDING")));
    machine.CheckQuiescent();
    // The first report is still in the list, so this looks for the second one among others.
    EXPECT_THAT(Violations(), ::testing::Contains("1 IRP(s) never completed"));
    // Completes the IRP that was held back, so that it is no longer outstanding when the handle is
    // closed.
    machine.RunAsSystem([] { Complete(heldIrp, STATUS_SUCCESS, 0); });
    Close(handle);
}

TEST_F(VerifierTest, RequestToADeletedDeviceIsReported)
{
    HANDLE handle = Open(GENERIC_READ);
    // The handle opened before still refers to the device, so a request can be sent after the
    // deletion. It must be refused without reaching the driver.
    machine.RunAsSystem([] {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, u"\\??\\VerifierTest");
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(testDevice);
    });
    std::vector<UCHAR> none;
    EXPECT_STATUS(Control(handle, EchoBuffer, none, none), STATUS_NO_SUCH_DEVICE);
    EXPECT_THAT(Violations(), ElementsAre(HasSubstr("sent after the device was deleted")));
    Close(handle);
}

TEST_F(VerifierTest, CleanupComesAtTheLastHandleAndCloseAtTheLastReference)
{
    HANDLE handle = Open(GENERIC_READ);
    PVOID file = nullptr;
    user->Run([&] {
        // Runs in the user process because the handle has a meaning in that process's table only.
        ASSERT_STATUS(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &file, nullptr),
                      STATUS_SUCCESS);
    });
    // The last handle goes while the reference remains, so cleanup must arrive alone. Dropping the
    // reference then brings the close.
    Close(handle);
    EXPECT_THAT(cleanupAndClose, ElementsAre(IRP_MJ_CLEANUP));
    machine.RunAsSystem([&] { ObDereferenceObject(file); });
    EXPECT_THAT(cleanupAndClose, ElementsAre(IRP_MJ_CLEANUP, IRP_MJ_CLOSE));
    machine.CheckQuiescent();
    EXPECT_THAT(Violations(), IsEmpty());
}

TEST_F(VerifierTest, DaclDecidesWhoOpensWhat)
{
    NTSTATUS status = STATUS_SUCCESS;
    // The same user and name are used for both opens; the access asked for is all that differs.
    Open(GENERIC_WRITE, &status);
    EXPECT_STATUS(status, STATUS_ACCESS_DENIED);
    HANDLE handle = Open(GENERIC_READ, &status);
    EXPECT_STATUS(status, STATUS_SUCCESS);
    Close(handle);
}

TEST_F(VerifierTest, ControlCodesNeedTheirAccessOnTheHandle)
{
    // SYNCHRONIZE grants no right to read data, so the code built with FILE_READ_ACCESS fails. The
    // code with FILE_ANY_ACCESS passes on the same handle, which shows the handle itself is good.
    HANDLE handle = Open(SYNCHRONIZE);
    std::vector<UCHAR> none;
    EXPECT_STATUS(Control(handle, NeedsReadAccess, none, none), STATUS_ACCESS_DENIED);
    EXPECT_STATUS(Control(handle, EchoBuffer, none, none), STATUS_SUCCESS);
    Close(handle);
}

TEST_F(VerifierTest, NthAllocationAndNamedCallsFailOnRequest)
{
    machine.RunAsSystem([&] {
        // Counts from here: the second allocation fails and the third succeeds again, so the
        // failure is delivered once.
        machine.GetVerifier().FailAllocation(2);
        PVOID first = ExAllocatePoolWithTag(NonPagedPool, 8, TestTag);
        PVOID second = ExAllocatePoolWithTag(NonPagedPool, 8, TestTag);
        PVOID third = ExAllocatePoolWithTag(NonPagedPool, 8, TestTag);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(third, nullptr);
        EXPECT_TRUE(machine.GetVerifier().AllocationFailureDelivered());
        // The second pointer is null, so two blocks remain to be freed.
        ExFreePoolWithTag(first, TestTag);
        ExFreePoolWithTag(third, TestTag);
        // The count of 2 lets the first call through, fails the second with the given status and
        // leaves the third alone.
        machine.GetVerifier().FailCall("ZwCreateDirectoryObject", STATUS_ACCESS_DENIED, 2);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\Failing");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE directory = nullptr;
        ASSERT_STATUS(ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
        ZwClose(directory);
        EXPECT_STATUS(ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes), STATUS_ACCESS_DENIED);
        ASSERT_STATUS(ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
        ZwClose(directory);
    });
    // Injected failures are not violations, and the successful calls left nothing behind.
    machine.CheckQuiescent();
    EXPECT_THAT(Violations(), IsEmpty());
}

} // namespace
