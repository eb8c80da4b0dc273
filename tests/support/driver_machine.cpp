#include "tests/support/driver_machine.h"

#include "driver/core/driver_globals.h"
#include "driver/entry/driver_root.h"
#include "ntnative.h"

namespace test {

nt::DriverImage KorvaneImage()
{
    return {DriverEntry, &Globals, sizeof Globals};
}

NTSTATUS OpenDevice(nt::Process& process, const std::u16string& name, ACCESS_MASK access, HANDLE* handle)
{
    // Remains the result if the lambda never reaches the create call.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // A handle belongs to the process that opens it, so the call is made inside `process`. The
    // path only borrows the buffer of `name`.
    process.Run([&] {
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, name.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK statusBlock{};
        // Synchronous I/O lets Control pass no event and still find its request finished on
        // return; NT expects SYNCHRONIZE in `access` with this option.
        status = NtCreateFile(handle, access, &attributes, &statusBlock, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    });
    return status;
}

NTSTATUS Control(HANDLE handle, ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                 IO_STATUS_BLOCK* statusBlock)
{
    return NtDeviceIoControlFile(handle, nullptr, nullptr, nullptr, statusBlock, code, const_cast<void*>(input),
                                 inputLength, output, outputLength);
}

void TakeControlLinkName(nt::Machine& machine)
{
    machine.RunAsSystem([] {
        UNICODE_STRING link;
        UNICODE_STRING target;
        RtlInitUnicodeString(&link, u"\\??\\KorvaneShare");
        RtlInitUnicodeString(&target, u"\\Device\\Elsewhere");
        // A failed assertion leaves only this lambda; the calling test is marked failed but runs
        // on.
        ASSERT_STATUS(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
    });
}

void ReturnControlLinkName(nt::Machine& machine)
{
    machine.RunAsSystem([] {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, u"\\??\\KorvaneShare");
        IoDeleteSymbolicLink(&link);
    });
}

DriverMachineTest::DriverMachineTest(nt::MachineOptions options) : machine(options) {}

void DriverMachineTest::SetUp()
{
    ASSERT_STATUS(machine.LoadDriver(u"Korvane", KorvaneImage()), STATUS_SUCCESS);
    client = machine.CreateProcess(u"\\Device\\HarddiskVolume1\\Programs\\client.exe", nt::Token::StandardUser());
}

void DriverMachineTest::TearDown()
{
    client->End();
    machine.CheckQuiescent();
    // Violations a test provokes on purpose must be removed with TakeViolations before this point.
    EXPECT_EQ(machine.GetVerifier().Violations(), std::vector<std::string>{});
}

std::vector<std::string> DriverMachineTest::TakeViolations()
{
    // Copied before the clear, which would otherwise empty the list being returned.
    std::vector<std::string> violations = machine.GetVerifier().Violations();
    machine.GetVerifier().ClearViolations();
    return violations;
}

} // namespace test
