#include "driver/entry/driver_root.h"

#include "driver/core/driver_globals.h"
#include "driver/core/pool_tag.h"

namespace {

constexpr ULONG ControlDeviceLevel = 33;
constexpr ULONG DiskArrayLevel = 32;
constexpr ULONG ImageVerifierLevel = 31;
constexpr ULONG CallerAdmissionLevel = 30;
constexpr ULONG DriverContextLevel = 0;

// A start that reports STATUS_NOT_SUPPORTED stands for a module that is not
// there; the sequence goes on without it.
BOOLEAN StartPassed(NTSTATUS status)
{
    return status >= 0 || status == STATUS_NOT_SUPPORTED;
}

} // namespace

DriverRoot::DriverRoot()
    : Control(ControlDeviceLevel), Disks(DiskArrayLevel), Verifier(ImageVerifierLevel), Admission(CallerAdmissionLevel),
      Context(DriverContextLevel)
{
    Globals.Verifier = &Verifier.Object;
}

DriverRoot::~DriverRoot()
{
    Globals.Verifier = nullptr;
}

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING)
{
    driverObject->DriverUnload = DriverTeardown;

    PVOID block = ExAllocatePoolWithTag(NonPagedPool, sizeof(DriverRoot), DriverPoolTag);
    if (block == nullptr) {
        Globals.Root = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    DriverRoot* root = new (block) DriverRoot();
    Globals.Root = root;
    root->Context.Object.DriverObject = driverObject;

    NTSTATUS status = root->Admission.StartStatus = root->Admission.Object.StartAdmission();
    if (StartPassed(status)) {
        status = root->Disks.StartStatus = root->Disks.Object.CreateDisks();
        if (StartPassed(status)) {
            status = root->Control.StartStatus = root->Control.Object.CreateControlDevice();
            if (StartPassed(status)) {
                return STATUS_SUCCESS;
            }
        }
    }
    DriverTeardown(driverObject);
    return status;
}

VOID NTAPI DriverTeardown(PDRIVER_OBJECT)
{
    DriverRoot* root = Globals.Root;
    if (root == nullptr) {
        return;
    }
    if (root->Control.Started()) {
        root->Control.Object.DeleteControlDevice();
    }
    if (root->Disks.Started()) {
        root->Disks.Object.DestroyDisks();
    }
    if (root->Admission.Started()) {
        root->Admission.Object.StopAdmission();
    }
    root->~DriverRoot();
    Globals.Root = nullptr;
    ExFreePoolWithTag(root, DriverPoolTag);
}
