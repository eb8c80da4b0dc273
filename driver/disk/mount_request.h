// The record a client sends to mount a disk: fixed, 1336 bytes,
// little-endian, every field at its natural alignment.
#pragma once

#include "ntkernel.h"

constexpr ULONG MountPathCharacters = 260;
constexpr ULONG MountKeyBytes = 256;

struct MountRequest {
    UCHAR ReadOnly;
    UCHAR RamDisk;
    UCHAR CreateMountPoint;
    UCHAR UnmountOnClose;
    ULONG AlignmentRequirement;
    ULONGLONG DiskSize;
    ULONGLONG DataOffset;
    ULONGLONG HeaderOffset;
    WCHAR BackingPath[MountPathCharacters];
    WCHAR MountPoint[MountPathCharacters];
    ULONG CipherType;
    ULONG KeyLength;
    UCHAR Key[MountKeyBytes];
};

static_assert(sizeof(MountRequest) == 1336);
static_assert(offsetof(MountRequest, AlignmentRequirement) == 4);
static_assert(offsetof(MountRequest, DiskSize) == 8);
static_assert(offsetof(MountRequest, DataOffset) == 16);
static_assert(offsetof(MountRequest, HeaderOffset) == 24);
static_assert(offsetof(MountRequest, BackingPath) == 32);
static_assert(offsetof(MountRequest, MountPoint) == 552);
static_assert(offsetof(MountRequest, CipherType) == 1072);
static_assert(offsetof(MountRequest, KeyLength) == 1076);
static_assert(offsetof(MountRequest, Key) == 1080);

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

// A mount's answer to a kernel-mode requester whose output holds it: the
// slot, and the serial that tells this mount from every other of the slot.
struct MountAnswer {
    ULONG SlotIndex;
    ULONG Reserved;
    ULONG64 MountSerial;
};

static_assert(sizeof(MountAnswer) == 16);

// The container header's first four bytes: "vroK".
constexpr ULONG ContainerMagic = 0x4B6F7276;
constexpr ULONG ContainerHeaderSize = 512;
