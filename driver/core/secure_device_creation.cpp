// A device created with the security of a string: the string read by the
// driver's own reader, the descriptor built with the runtime library's
// routines from the system's well-known identifiers, and set on the device
// before anyone can open it.
#include "driver/core/device_sddl.h"

extern "C" NTKERNELAPI NTSTATUS NTAPI ObSetSecurityObjectByPointer(PVOID object,
                                                                   SECURITY_INFORMATION securityInformation,
                                                                   PSECURITY_DESCRIPTOR securityDescriptor);

namespace {

// Room for SddlMaximumEntries entries of identifiers with up to two
// sub-authorities.
constexpr ULONG AclCapacity = sizeof(ACL) + SddlMaximumEntries * (sizeof(ACCESS_ALLOWED_ACE) + 16);

// A well-known identifier with up to two sub-authorities, built with the
// runtime library's routines: the system's table of them is not offered by
// every kernel that loads the driver.
struct TrusteeSid {
    SID Sid;
    ULONG MoreSubAuthorities[1];
};

VOID BuildTrusteeSid(SddlTrustee trustee, TrusteeSid* trusteeSid)
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = &trusteeSid->Sid;
    switch (trustee) {
    case SddlTrustee::LocalSystem:
        RtlInitializeSid(sid, &ntAuthority, 1);
        *RtlSubAuthoritySid(sid, 0) = SECURITY_LOCAL_SYSTEM_RID;
        return;
    case SddlTrustee::Administrators:
    case SddlTrustee::Users:
        RtlInitializeSid(sid, &ntAuthority, 2);
        *RtlSubAuthoritySid(sid, 0) = SECURITY_BUILTIN_DOMAIN_RID;
        *RtlSubAuthoritySid(sid, 1) = trustee == SddlTrustee::Administrators ? DOMAIN_ALIAS_RID_ADMINS
                                                                             : DOMAIN_ALIAS_RID_USERS;
        return;
    case SddlTrustee::Everyone:
        RtlInitializeSid(sid, &worldAuthority, 1);
        *RtlSubAuthoritySid(sid, 0) = SECURITY_WORLD_RID;
        return;
    }
}

NTSTATUS BuildAcl(const DeviceSddl& parsed, PACL acl)
{
    NTSTATUS status = RtlCreateAcl(acl, AclCapacity, ACL_REVISION);
    for (ULONG i = 0; NT_SUCCESS(status) && i < parsed.EntryCount; ++i) {
        ACCESS_MASK rights = parsed.Entries[i].Rights;
        RtlMapGenericMask(&rights, IoGetFileObjectGenericMapping());
        TrusteeSid sid;
        BuildTrusteeSid(parsed.Entries[i].Trustee, &sid);
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, rights, &sid.Sid);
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
    alignas(ULONG) UCHAR aclBytes[AclCapacity];
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    status = BuildAcl(parsed, acl);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    SECURITY_DESCRIPTOR descriptor;
    status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    if (NT_SUCCESS(status)) {
        status = RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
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
