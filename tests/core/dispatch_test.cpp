// Every request enters one routine and reaches the handler of the device's
// owning class; what no class handles gets STATUS_NOT_IMPLEMENTED.
#include "driver/core/device_base.h"
#include "driver/core/driver_globals.h"
#include "driver/entry/driver_root.h"
#include "ntnative.h"
#include "tests/support/driver_machine.h"

#include <gmock/gmock.h>

namespace {

struct Answer {
    NTSTATUS status;
    ULONG_PTR information;
};

// Builds an IRP for `major` the way drivers build requests for one another,
// sends it and waits for its answer.
Answer Send(PDEVICE_OBJECT device, UCHAR major)
{
    // The event and the status block live on this stack frame and the IRP points at both, so Send
    // may not return before the request has completed.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK statusBlock{};
    // The builder sets up the IRP as a device control request without buffers, and the next line
    // overwrites its major code. The next stack location is the one that IofCallDriver hands to
    // the target, so the device sees `major` and not the code the builder wrote.
    PIRP irp = IoBuildDeviceIoControlRequest(0x00220000, device, nullptr, 0, nullptr, 0, FALSE, &done, &statusBlock);
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    NTSTATUS status = IofCallDriver(device, irp);
    // A pending call returns no final status: that arrives in the status block once the event is
    // signalled. A request completed at once is judged by the value IofCallDriver returned. The
    // information is read from the block in both cases.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = statusBlock.Status;
    }
    return {status, statusBlock.Information};
}

class DispatchTest : public test::DriverMachineTest {
protected:
    // Sends one request for each major code from system context and stores the answers in order,
    // so that answers[major] belongs to that code.
    std::vector<Answer> AnswersOf(PDEVICE_OBJECT device)
    {
        std::vector<Answer> answers;
        machine.RunAsSystem([&] {
            for (UCHAR major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major) {
                // Skipped codes still push an empty answer, or every later index would shift. An
                // empty answer has status zero, which reads as STATUS_SUCCESS, so a caller must
                // pass over these entries and not check them.
                bool needsFile = device == Globals.Root->Control.Object.GetDeviceObject() &&
                                 (major == IRP_MJ_CLOSE || major == IRP_MJ_DEVICE_CONTROL);
                answers.push_back(needsFile ? Answer{} : Send(device, major));
            }
        });
        return answers;
    }
};

// Create is the one code checked here that succeeds; the other codes sent must come back as not
// implemented, with no information.
TEST_F(DispatchTest, ControlDeviceAnswersCreateAndLeavesTheRestToTheDefault)
{
    std::vector<Answer> answers = AnswersOf(Globals.Root->Control.Object.GetDeviceObject());
    for (UCHAR major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major) {
        SCOPED_TRACE(static_cast<int>(major));
        if (major == IRP_MJ_CLOSE || major == IRP_MJ_DEVICE_CONTROL) {
            continue; // these need the client's file object; their own tests open the device
        }
        EXPECT_STATUS(answers[major].status, major == IRP_MJ_CREATE ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
        EXPECT_EQ(answers[major].information, 0u);
    }
}

// Nothing is mounted in slot 4, so reads and writes are refused for want of a medium, while
// create, close, flush and shutdown succeed all the same.
TEST_F(DispatchTest, UnmountedDiskAnswersEachKindAsItsHandlerSays)
{
    std::vector<Answer> answers = AnswersOf(Globals.Disks->GetSlot(4)->GetDeviceObject());
    for (UCHAR major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major) {
        SCOPED_TRACE(static_cast<int>(major));
        // Codes that the switch does not name keep this default, so a new handler in the disk
        // class makes the test fail until it gets a case here.
        Answer expected{STATUS_NOT_IMPLEMENTED, 0};
        switch (major) {
        case IRP_MJ_CREATE:
            expected = {STATUS_SUCCESS, 1};
            break;
        case IRP_MJ_CLOSE:
        case IRP_MJ_FLUSH_BUFFERS:
        case IRP_MJ_SHUTDOWN:
            expected = {STATUS_SUCCESS, 0};
            break;
        case IRP_MJ_READ:
        case IRP_MJ_WRITE:
            expected = {STATUS_NO_MEDIA_IN_DEVICE, 0};
            break;
        case IRP_MJ_DEVICE_CONTROL:
            // Inside the switch, continue goes on with the next major code and so skips the two
            // checks below; break would compare with the default answer.
            continue; // the control requests have tests of their own
        }
        EXPECT_STATUS(answers[major].status, expected.status);
        EXPECT_EQ(answers[major].information, expected.information);
    }
}

// A device of the driver's framework that tests create themselves.
class ProbeDevice final : public DeviceBase {
public:
    ~ProbeDevice() = default;
    NTSTATUS OnCreate(PIRP& request) override { return CompleteSuccess(request); }
    // STATUS_NOT_SUPPORTED differs from the STATUS_NOT_IMPLEMENTED of an unhandled request, so a
    // test can tell whether this override answered.
    NTSTATUS DefaultHandler(PIRP& request) override { return CompleteRequest(request, STATUS_NOT_SUPPORTED, 0); }
};

// Sends a create request from inside CreateDevice, when the device object exists but its link does
// not. The same request is sent again after CreateDevice has returned, and only then reaches
// OnCreate.
TEST_F(DispatchTest, RequestBetweenDeviceAndLinkCreationIsNotImplemented)
{
    machine.RunAsSystem([&] {
        ProbeDevice probe;
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Probe");
        UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\??\\Probe");
        // Status zero is STATUS_SUCCESS, so the check for STATUS_NOT_IMPLEMENTED also fails if the
        // hook never ran.
        Answer early{};
        machine.GetVerifier().BeforeCall("IoCreateSymbolicLink", [&] {
            PDEVICE_OBJECT device = probe.GetDeviceObject();
            early = Send(device, IRP_MJ_CREATE);
        });
        ASSERT_STATUS(probe.CreateDevice(machine.Driver(), &name, &link, FILE_DEVICE_UNKNOWN, 0, FALSE, nullptr),
                      STATUS_SUCCESS);
        EXPECT_STATUS(early.status, STATUS_NOT_IMPLEMENTED);
        EXPECT_EQ(early.information, 0u);
        EXPECT_STATUS(Send(probe.GetDeviceObject(), IRP_MJ_CREATE).status, STATUS_SUCCESS);
        // An override of the default handler answers every code left alone.
        EXPECT_STATUS(Send(probe.GetDeviceObject(), IRP_MJ_CLEANUP).status, STATUS_NOT_SUPPORTED);
        probe.DeleteDevice(&link);
    });
}

TEST_F(DispatchTest, EmptyLinkNameMakesNoLinkAndAReadyDevice)
{
    machine.RunAsSystem([&] {
        ProbeDevice probe;
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Probe");
        // A zeroed UNICODE_STRING has length 0 and no buffer. It is passed as a real pointer,
        // unlike the nullptr link in DispatchEntryIsInstalledOnce, so both ways of asking for no
        // link are used.
        UNICODE_STRING empty{};
        ASSERT_STATUS(probe.CreateDevice(machine.Driver(), &name, &empty, FILE_DEVICE_UNKNOWN, 0, FALSE, nullptr),
                      STATUS_SUCCESS);
        EXPECT_TRUE(static_cast<DeviceExtensionRecord*>(probe.GetDeviceObject()->DeviceExtension)->Ready);
        for (const std::string& line : machine.DescribeNamespace()) {
            EXPECT_EQ(line.find("\\??\\Probe"), std::string::npos);
        }
        probe.DeleteDevice(&empty);
        EXPECT_EQ(probe.GetDeviceObject(), nullptr);
        // Deleting again, with no device, does nothing.
        probe.DeleteDevice(&empty);
    });
}

// The link name already belongs to the driver's own control device, so the collision comes after
// the probe's device was created. CreateDevice has to undo that step itself: the probe's pointer
// is null again and the namespace shows no such device.
TEST_F(DispatchTest, LinkFailureDeletesTheDeviceAgain)
{
    machine.RunAsSystem([&] {
        ProbeDevice probe;
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Probe");
        UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\??\\KorvaneShare");
        EXPECT_STATUS(probe.CreateDevice(machine.Driver(), &name, &link, FILE_DEVICE_UNKNOWN, 0, FALSE, nullptr),
                      STATUS_OBJECT_NAME_COLLISION);
        EXPECT_EQ(probe.GetDeviceObject(), nullptr);
    });
    for (const std::string& line : machine.DescribeNamespace()) {
        EXPECT_EQ(line.find("\\Device\\Probe"), std::string::npos);
    }
}

// Clears one entry of the dispatch table and creates another device. If CreateDevice filled in the
// table each time, the entry would no longer be null afterwards.
TEST_F(DispatchTest, DispatchEntryIsInstalledOnce)
{
    PDRIVER_DISPATCH replaced = machine.Driver()->MajorFunction[IRP_MJ_PNP];
    machine.Driver()->MajorFunction[IRP_MJ_PNP] = nullptr;
    machine.RunAsSystem([&] {
        ProbeDevice probe;
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Probe");
        ASSERT_STATUS(probe.CreateDevice(machine.Driver(), &name, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, nullptr),
                      STATUS_SUCCESS);
        probe.DeleteDevice(nullptr);
    });
    EXPECT_EQ(machine.Driver()->MajorFunction[IRP_MJ_PNP], nullptr);
    // The entry is put back for whatever runs after the test body. A fatal assertion inside the
    // lambda returns from the lambda alone, so this line is still reached.
    machine.Driver()->MajorFunction[IRP_MJ_PNP] = replaced;
}

TEST_F(DispatchTest, DevicesOpenToEveryUserButTheAnonymous)
{
    HANDLE handle = nullptr;
    ASSERT_STATUS(test::OpenDevice(*client, u"\\??\\KorvaneShare", GENERIC_READ | GENERIC_WRITE, &handle),
                  STATUS_SUCCESS);
    // A handle is valid in the process that opened it, so the close has to run as the client.
    client->Run([&] { EXPECT_STATUS(NtClose(handle), STATUS_SUCCESS); });
    auto anonymous = machine.CreateProcess(u"\\Device\\HarddiskVolume1\\anonymous.exe", nt::Token::Anonymous());
    // The lower-case name finds the link KorvaneShare_3, as the lookup ignores case. The client's
    // open on the next line uses the same name and access and succeeds, so the refusal comes from
    // the anonymous token.
    EXPECT_STATUS(test::OpenDevice(*anonymous, u"\\??\\korvaneshare_3", GENERIC_READ, &handle), STATUS_ACCESS_DENIED);
    EXPECT_STATUS(test::OpenDevice(*client, u"\\??\\korvaneshare_3", GENERIC_READ, &handle), STATUS_SUCCESS);
    client->Run([&] { NtClose(handle); });
}

} // namespace
