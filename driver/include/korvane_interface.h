// What the driver and its clients share: the control codes, the mount
// record, the container header's magic and the names of the driver's
// objects. Clients include this header and nothing else of the driver.
#pragma once

#include "ntkernel.h"

// Device type of the driver's own control codes, in the range that NT
// leaves to drivers.
constexpr ULONG FILE_DEVICE_KORVANE_SHARE = 0x8000;

// Sent to a disk device; answered at once, mounted or not.
constexpr ULONG IOCTL_SHARE_PROBE = CTL_CODE(FILE_DEVICE_KORVANE_SHARE, 0x100, METHOD_BUFFERED, FILE_READ_ACCESS);
// Sent to the control device, which offers the MountRequest in its input
// to the first free slot; with 4 bytes of output the answer is the slot.
constexpr ULONG IOCTL_SHARE_MOUNT = CTL_CODE(FILE_DEVICE_KORVANE_SHARE, 0x101, METHOD_BUFFERED, FILE_READ_ACCESS);
// Sent to a disk device: unmount it, whatever it holds.
constexpr ULONG IOCTL_SHARE_UNMOUNT = CTL_CODE(FILE_DEVICE_KORVANE_SHARE, 0x102, METHOD_BUFFERED, FILE_READ_ACCESS);
// Sent to a disk device: unmount it if its backing file has become empty.
constexpr ULONG IOCTL_SHARE_CHECK_MEDIA = CTL_CODE(FILE_DEVICE_KORVANE_SHARE, 0x103, METHOD_BUFFERED, FILE_READ_ACCESS);
// Sent to the control device on a handle that mounted: the first input byte
// says whether closing the handle unmounts its disk.
constexpr ULONG IOCTL_SHARE_SET_AUTO_UNMOUNT = CTL_CODE(FILE_DEVICE_KORVANE_SHARE, 0x104, METHOD_BUFFERED,
                                                        FILE_READ_ACCESS);

constexpr ULONG MountPathCharacters = 260;
constexpr ULONG MountKeyBytes = 256;

// The record a client sends to mount a disk: fixed, 1336 bytes,
// little-endian, every field at its natural alignment.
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

// The container header's first four bytes: "vroK". The driver checks them
// before it mounts a file or drive for writing.
constexpr ULONG ContainerMagic = 0x4B6F7276;
constexpr ULONG ContainerHeaderSize = 512;

// The driver's slots, one disk device each.
constexpr ULONG DiskSlotCount = 10;

// The driver's objects in the NT namespace. The disk names take the slot
// index, 0 to DiskSlotCount - 1.
#define KORVANE_DIRECTORY_NAME NT_TEXT("\\Device\\KorvaneShare")
#define KORVANE_CONTROL_DEVICE_NAME NT_TEXT("\\Device\\KorvaneShare\\Control")
#define KORVANE_CONTROL_LINK_NAME NT_TEXT("\\??\\KorvaneShare")
#define KORVANE_DISK_DEVICE_FORMAT NT_TEXT("\\Device\\KorvaneShare\\Disk%d")
#define KORVANE_DISK_LINK_FORMAT NT_TEXT("\\??\\KorvaneShare_%d")
#define KORVANE_DISK_LINK_PREFIX NT_TEXT("\\??\\KorvaneShare_")

// What a loader needs of the driver image: its entry point, and its
// writable data, which every load starts from zero as a freshly mapped
// image does.
struct DriverWritableData {
    PVOID Start;
    SIZE_T Size;
};

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
extern "C" const DriverWritableData KorvaneWritableData;
