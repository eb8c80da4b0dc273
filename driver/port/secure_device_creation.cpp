// A device created with the security of a string: the string read by the
// driver's own reader, the descriptor built with the runtime library's
// routines from the system's well-known identifiers, and set on the device
// before anyone can open it.
#include "driver/core/device_sddl.h"

// Turns a security string into an access list on the stack, creates the device, and then sets that
// list on it. The steps that need no device come first, so their failures leave nothing to undo. A
// device whose security cannot be set is deleted again, so the caller gets either a device under
// the string's list or an error.
extern "C" NTKERNELAPI NTSTATUS NTAPI ObSetSecurityObjectByPointer(PVOID object,
                                                                   SECURITY_INFORMATION securityInformation,
                                                                   PSECURITY_DESCRIPTOR securityDescriptor);

namespace {

// Room for SddlMaximumEntries entries of identifiers with up to two
// sub-authorities.
constexpr ULONG AclCapacity = sizeof(ACL) + SddlMaximumEntries * (sizeof(ACCESS_ALLOWED_ACE) + 16);

PSID TrusteeSid(SddlTrustee trustee)
{
    switch (trustee) {
    case SddlTrustee::LocalSystem:
        return SeExports->SeLocalSystemSid;
    case SddlTrustee::Administrators:
        return SeExports->SeAliasAdminsSid;
    case SddlTrustee::Users:
        return SeExports->SeAliasUsersSid;
    case SddlTrustee::Everyone:
        return SeExports->SeWorldSid;
    }
    return nullptr;
}

NTSTATUS BuildAcl(const DeviceSddl& parsed, PACL acl)
{
    NTSTATUS status = RtlCreateAcl(acl, AclCapacity, ACL_REVISION);
    for (ULONG i = 0; NT_SUCCESS(status) && i < parsed.EntryCount; ++i) {
        ACCESS_MASK rights = parsed.Entries[i].Rights;
        // Entries have to hold specific rights for the access check to match them, so a generic
        // right such as GENERIC_READ is stored as the file object's own read rights.
        RtlMapGenericMask(&rights, IoGetFileObjectGenericMapping());
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, rights, TrusteeSid(parsed.Entries[i].Trustee));
    }
    return status;
}

} // namespace

NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                              DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                              PCUNICODE_STRING defaultSddlString, LPCGUID, PDEVICE_OBJECT* deviceObject)
{
    DeviceSddl parsed;
    NTSTATUS status = ParseDeviceSddl(defaultSddlString, parsed);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The descriptor built below points at this list instead of copying it, so the list must
    // outlive the call that sets the security. An ACL also needs ULONG alignment.
    alignas(ULONG) UCHAR aclBytes[AclCapacity];
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    status = BuildAcl(parsed, acl);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    SECURITY_DESCRIPTOR descriptor;
    status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    if (NT_SUCCESS(status)) {
        // The list counts as present even with no entries: an empty list grants nobody access,
        // while a null one would grant it to everybody.
        status = RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Keeps inheritable entries of a parent object from being merged into the list.
    descriptor.Control |= SE_DACL_PROTECTED;

    status = IoCreateDevice(driverObject, deviceExtensionSize, deviceName, deviceType, deviceCharacteristics, exclusive,
                            deviceObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = ObSetSecurityObjectByPointer(*deviceObject, DACL_SECURITY_INFORMATION, &descriptor);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(*deviceObject);
        *deviceObject = nullptr;
    }
    return status;
}
