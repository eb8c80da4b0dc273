// Clearing the key that a request buffer carries in a mount record.
#pragma once

#include "korvane_interface.h"

// Clears the key bytes that a request buffer of `length` bytes holds of a
// mount record: once a mount is decided, no copy of the key stays in
// buffers the system hands to other requests later.
inline VOID ForgetMountKey(PVOID record, ULONG length)
{
    constexpr ULONG keyOffset = offsetof(MountRequest, Key);
    if (record != nullptr && length > keyOffset) {
        ULONG end = length < sizeof(MountRequest) ? length : static_cast<ULONG>(sizeof(MountRequest));
        RtlSecureZeroMemory(static_cast<PUCHAR>(record) + keyOffset, end - keyOffset);
    }
}
