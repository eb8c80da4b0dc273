// The object manager's routines as drivers call them.
#include "ntkernel.h"

#include "ob/directory.h"
#include "ob/handle_table.h"
#include "ob/name_lookup.h"
#include "ob/object.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

using namespace nt;

namespace {

// These are filled in during start-up, yet find the type table ready in whatever order files are
// initialised, because that table holds only addresses and is set up statically.
POBJECT_TYPE processType = TypeHandleOf(ProcessKind);
POBJECT_TYPE threadType = TypeHandleOf(ThreadKind);
POBJECT_TYPE fileType = TypeHandleOf(FileKind);
POBJECT_TYPE eventType = TypeHandleOf(EventKind);

// An exported type variable holds the type; the name a driver reads it by is
// a pointer to that variable, so `*PsProcessType` is the type. A value read
// one level short of it or beyond it is no type at all: NT then answers a
// mismatch, and the verifier names the fault.
bool KindMatches(PVOID object, POBJECT_TYPE objectType)
{
    // A null type asks for no check, so an object of whatever kind passes.
    if (objectType == nullptr) {
        return true;
    }
    const ObjectKind* kind = KindOfTypeHandle(objectType);
    if (kind == nullptr) {
        Violation(
            "an object type that is none of the kernel's types (its variable read one level too shallow or too "
            "deep?)");
        return false;
    }
    return kind == KindOf(object);
}

void CountExternalReference(PVOID object, long delta)
{
    // This count runs beside pointerCount and does not change it; callers must adjust both to keep
    // them in step.
    HeaderOf(object)->externalReferences.fetch_add(delta);
}

} // namespace

POBJECT_TYPE* PsProcessType = &processType;
POBJECT_TYPE* PsThreadType = &threadType;
POBJECT_TYPE* IoFileObjectType = &fileType;
POBJECT_TYPE* ExEventObjectType = &eventType;

// An event needs no work when its last handle or last reference goes; the release paths test for
// null before calling either procedure.
const ObjectKind nt::EventKind = {"Event", nullptr, nullptr};

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation)
{
    // Failure is injected before anything is referenced, so returning here leaves nothing to undo.
    if (auto injected = InjectedFailure("ObReferenceObjectByHandle")) {
        return *injected;
    }
    PVOID found = nullptr;
    HandleEntry entry;
    // On success this holds a pointer reference, which becomes the driver's if the call succeeds.
    // The refusals below must therefore drop it.
    NTSTATUS status = ReferenceByHandle(handle, accessMode, &found, &entry);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!KindMatches(found, objectType)) {
        DereferenceObject(found);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // All desired bits must have been granted: with 0x1 granted and 0x3 desired the result is 0x1,
    // and the call is denied. Kernel-mode callers skip this test.
    if (accessMode == UserMode && (entry.grantedAccess & desiredAccess) != desiredAccess) {
        DereferenceObject(found);
        return STATUS_ACCESS_DENIED;
    }
    // Only the external count rises, as the lookup has already raised pointerCount.
    // ObfDereferenceObject later lowers both.
    CountExternalReference(found, 1);
    *object = found;
    if (handleInformation != nullptr) {
        handleInformation->GrantedAccess = entry.grantedAccess;
        handleInformation->HandleAttributes = entry.attributes;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByPointer(PVOID object, ACCESS_MASK, POBJECT_TYPE objectType, KPROCESSOR_MODE)
{
    if (!KindMatches(object, objectType)) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    ObfReferenceObject(object);
    return STATUS_SUCCESS;
}

LONG_PTR ObfReferenceObject(PVOID object)
{
    // The counts lie in the header in front of the body, so liveness is settled before either is
    // touched.
    if (!IsLiveObject(object)) {
        Violation("ObfReferenceObject on something that is not a live object");
        return 0;
    }
    CountExternalReference(object, 1);
    return HeaderOf(object)->pointerCount.fetch_add(1) + 1;
}

LONG_PTR ObfDereferenceObject(PVOID object)
{
    if (!IsLiveObject(object)) {
        Violation("ObfDereferenceObject on something that is not a live object (released twice?)");
        return 0;
    }
    ObjectHeader* header = HeaderOf(object);
    // The old value tells whether the driver holds a reference. With an external count of 0 and a
    // pointer count of 2, the decrement is undone and 2 is returned, leaving the platform's own
    // references in place.
    if (header->externalReferences.fetch_sub(1) <= 0) {
        header->externalReferences.fetch_add(1);
        Violation("ObfDereferenceObject releases a reference to " + NarrowName(object) + " that was never taken");
        return header->pointerCount.load();
    }
    // Worked out beforehand because DereferenceObject may free the header; a pointer count of 1
    // gives 0.
    long remaining = header->pointerCount.load() - 1;
    DereferenceObject(object);
    return remaining;
}

NTSTATUS ObOpenObjectByPointer(PVOID object, ULONG handleAttributes, PACCESS_STATE, ACCESS_MASK desiredAccess,
                               POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode, PHANDLE handle)
{
    if (auto injected = InjectedFailure("ObOpenObjectByPointer")) {
        return *injected;
    }
    if (!KindMatches(object, objectType)) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // The handle takes its own pointer and handle counts, so the reference the caller relies on
    // stays the caller's to release.
    return CreateHandle(object, desiredAccess, handleAttributes, accessMode, handle);
}

VOID ObMakeTemporaryObject(PVOID object)
{
    ObjectHeader* header = HeaderOf(object);
    header->permanent = false;
    // With no handle open, no later close would take the name out, so it is done at once.
    // Otherwise ReleaseHandleReference finds the flag clear when the last handle goes.
    if (header->handleCount.load() == 0) {
        RemoveFromNamespace(object);
    }
}

NTSTATUS ZwMakeTemporaryObject(HANDLE handle)
{
    PVOID object = nullptr;
    NTSTATUS status = ReferenceByHandle(handle, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Only the flag changes, since the object was reached through an open handle; closing the last
    // handle then removes the name.
    HeaderOf(object)->permanent = false;
    DereferenceObject(object);
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle)
{
    if (auto injected = InjectedFailure("ZwClose")) {
        return *injected;
    }
    // Kernel mode lets this close kernel handles as well as those of the current process. A null
    // handle also fails and is reported.
    NTSTATUS status = CloseHandle(handle, KernelMode);
    if (!NT_SUCCESS(status)) {
        Violation("ZwClose on a handle that is not open");
    }
    return status;
}

NTSTATUS ZwCreateDirectoryObject(PHANDLE directoryHandle, ACCESS_MASK desiredAccess,
                                 POBJECT_ATTRIBUTES objectAttributes)
{
    if (auto injected = InjectedFailure("ZwCreateDirectoryObject")) {
        return *injected;
    }
    if (objectAttributes == nullptr || directoryHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS result = STATUS_SUCCESS;
    PVOID directory = CreateDirectoryObject();
    // Set before the directory gets its name, so that whoever finds it there sees the final flag.
    HeaderOf(directory)->permanent = (objectAttributes->Attributes & OBJ_PERMANENT) != 0;
    PVOID root = nullptr;
    if (objectAttributes->RootDirectory != nullptr) {
        NTSTATUS status = ReferenceByHandle(objectAttributes->RootDirectory, KernelMode, &root, nullptr);
        if (!NT_SUCCESS(status)) {
            DereferenceObject(directory);
            return status;
        }
    }
    // Without a name the directory is never inserted and is reached only through its handle.
    if (objectAttributes->ObjectName != nullptr && objectAttributes->ObjectName->Length != 0) {
        PVOID existing = nullptr;
        NTSTATUS status = InsertNamedObject(directory, ViewOf(objectAttributes->ObjectName), &existing, root);
        // With OBJ_OPENIF a collision with a directory opens that one instead. The new directory
        // is dropped, and the reference held in existing moves to directory; clearing existing
        // keeps the cleanup below from releasing it. STATUS_OBJECT_NAME_EXISTS is a success code,
        // so the failure branch is passed over.
        if (status == STATUS_OBJECT_NAME_COLLISION && (objectAttributes->Attributes & OBJ_OPENIF) &&
            IsDirectory(existing)) {
            DereferenceObject(directory);
            directory = existing;
            existing = nullptr;
            status = STATUS_OBJECT_NAME_EXISTS;
        }
        result = status;
        // Still set when the collision was not turned into an open, either because OBJ_OPENIF was
        // absent or because the name belongs to another kind of object.
        if (existing != nullptr) {
            DereferenceObject(existing);
        }
        if (!NT_SUCCESS(status)) {
            DereferenceObject(directory);
            if (root != nullptr) {
                DereferenceObject(root);
            }
            return status;
        }
    }
    if (root != nullptr) {
        DereferenceObject(root);
    }
    NTSTATUS status = CreateHandle(directory, desiredAccess, objectAttributes->Attributes, KernelMode, directoryHandle);
    if (!NT_SUCCESS(status) && result != STATUS_OBJECT_NAME_EXISTS) {
        // A directory made here goes again with its name; one opened stays.
        RemoveFromNamespace(directory);
    }
    // Drops the reference from creation or from the collision. On success the new handle holds its
    // own, and a named directory is also kept by its parent.
    DereferenceObject(directory);
    // Once the handle exists, result tells the caller whether the directory was made or was
    // already there.
    return NT_SUCCESS(status) ? result : status;
}

NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout)
{
    PVOID object = nullptr;
    NTSTATUS status = ReferenceByHandle(handle, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Every request on a file completes before its service returns here, so
    // a file is always signalled by the time anyone can wait for it.
    if (KindOf(object) == &FileKind) {
        status = STATUS_WAIT_0;
    } else {
        status = KeWaitForSingleObject(object, Executive, KernelMode, alertable, timeout);
    }
    // The reference was held throughout the wait, so the object stayed valid even if another
    // thread closed the handle meanwhile.
    DereferenceObject(object);
    return status;
}
