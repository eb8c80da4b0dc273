// The security strings devices are created with, read into their
// access-allowed entries: "D:P" and then entries "(A;;rights;;;trustee)",
// with rights of GA, GR, GW and GX and the trustees SY, BA, BU and WD.
// That is all a device security string of this driver holds, and what the
// driver builds a security descriptor from where the system offers no
// routine that reads the string.
#pragma once

#include "ntkernel.h"

enum class SddlTrustee : UCHAR {
    LocalSystem,
    Administrators,
    Users,
    Everyone,
};

struct SddlAllowedEntry {
    ACCESS_MASK Rights;
    SddlTrustee Trustee;
};

constexpr ULONG SddlMaximumEntries = 8;

struct DeviceSddl {
    ULONG EntryCount;
    SddlAllowedEntry Entries[SddlMaximumEntries];
};

// STATUS_INVALID_PARAMETER for anything outside that form, or for more
// than SddlMaximumEntries entries.
NTSTATUS ParseDeviceSddl(PCUNICODE_STRING text, DeviceSddl& parsed);
