/*
 * Creates and deletes the symbolic links of the object namespace. Both create routines share one
 * path and differ only in the name under which the verifier can inject a failure, which comes
 * before the parameters are looked at.
 */
#include "ob/name_lookup.h"
#include "ob/symbolic_link.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

using namespace nt;

namespace {

NTSTATUS CreateLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName)
{
    // An empty device name is not refused here, only an empty link name.
    if (symbolicLinkName == nullptr || deviceName == nullptr || symbolicLinkName->Length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    return CreateSymbolicLinkObject(ViewOf(symbolicLinkName), ViewOf(deviceName));
}

} // namespace

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName)
{
    if (auto injected = InjectedFailure("IoCreateSymbolicLink")) {
        return *injected;
    }
    return CreateLink(symbolicLinkName, deviceName);
}

NTSTATUS IoCreateUnprotectedSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName)
{
    if (auto injected = InjectedFailure("IoCreateUnprotectedSymbolicLink")) {
        return *injected;
    }
    return CreateLink(symbolicLinkName, deviceName);
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName)
{
    LookupOptions options;
    // Without this the lookup could follow the link and find its target, which the type check
    // below would refuse.
    options.openLink = true;
    LookupResult found = LookupObjectName(ViewOf(symbolicLinkName), options);
    if (!NT_SUCCESS(found.status)) {
        return found.status;
    }
    NTSTATUS status = STATUS_OBJECT_TYPE_MISMATCH;
    // A remaining path means the name goes on past the link, so it does not name the link itself.
    if (IsSymbolicLink(found.object) && found.remainingPath.empty()) {
        RemoveFromNamespace(found.object);
        status = STATUS_SUCCESS;
    }
    DereferenceObject(found.object);
    return status;
}
