// The disks of korvane.sys as a Windows program sees them: the storage and
// disk queries that the system's disk and volume tools send, sector reads
// compared with what the Linux command exports of the same container,
// writes, the refusals past the end, misaligned and after unmount, and RAM
// disks mounted with a record of its own. Prints "ok: ..." per check passed
// and "fault: ..." per check failed; exits 1 after any fault.
//   disk-check disk DISK EXPECTED UNIT     a mounted disk against EXPECTED
// A DISK is a slot number or the drive letter of a mount point ("X:").
//   disk-check write SLOT OFFSET FILE      FILE's bytes written at OFFSET
//   disk-check read-only SLOT              a read-only disk refusing writes
//   disk-check unmounted SLOT              the answers of an unmounted slot
//   disk-check ram CIPHER KEYHEX SIZE      a RAM disk, mounted and unmounted
//   disk-check link X: HEX...              X: made a link to the disk link
//                                          prefix and the code points HEX...,
//                                          as any user may in their session
#include "client/windows/system_handle.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvane_interface.h"

extern "C" NTSTATUS NTAPI NtReadFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, PLARGE_INTEGER,
                                     PULONG);
extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, PLARGE_INTEGER,
                                      PULONG);

namespace {

constexpr NTSTATUS Success = 0;
constexpr NTSTATUS BufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS InvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS InvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS NoMedia = static_cast<NTSTATUS>(0xC0000013);
constexpr NTSTATUS Misaligned = static_cast<NTSTATUS>(0x80000002);
constexpr NTSTATUS WriteProtected = static_cast<NTSTATUS>(0xC00000A2);
constexpr ULONG GeometryExCode = 0x000700A0;
// The mount manager's query of a volume's device name, from its kit header.
constexpr ULONG QueryDeviceNameCode = 0x004D0008;
struct DeviceName {
    USHORT NameLength;
    WCHAR Name[255];
};

int faults = 0;

void Check(bool passed, const std::string& what)
{
    std::printf("%s: %s\n", passed ? "ok" : "fault", what.c_str());
    faults += passed ? 0 : 1;
}

std::string Hex(NTSTATUS status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

void CheckStatus(NTSTATUS status, NTSTATUS wanted, const std::string& what)
{
    Check(status == wanted, what + ": " + Hex(status) + (status == wanted ? "" : ", not " + Hex(wanted)));
}

class Device {
public:
    explicit Device(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr))
    {
    }

    bool IsOpen() const { return handle_.Valid(); }

    NTSTATUS Control(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                     ULONG* information = nullptr)
    {
        IO_STATUS_BLOCK block{};
        NTSTATUS status = NtDeviceIoControlFile(handle_.Get(), nullptr, nullptr, nullptr, &block, code,
                                                const_cast<void*>(input), inputLength, output, outputLength);
        if (information != nullptr) {
            *information = static_cast<ULONG>(block.Information);
        }
        return status;
    }

    // Every transfer names its offset: a read or write without one arrives at
    // offset 0 under Wine.
    NTSTATUS Read(uint64_t offset, void* buffer, ULONG length, ULONG* done = nullptr)
    {
        IO_STATUS_BLOCK block{};
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        NTSTATUS status = NtReadFile(handle_.Get(), nullptr, nullptr, nullptr, &block, buffer, length, &at, nullptr);
        if (done != nullptr) {
            *done = static_cast<ULONG>(block.Information);
        }
        return status;
    }

    NTSTATUS Write(uint64_t offset, const void* buffer, ULONG length)
    {
        IO_STATUS_BLOCK block{};
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        return NtWriteFile(handle_.Get(), nullptr, nullptr, nullptr, &block, const_cast<void*>(buffer), length, &at,
                           nullptr);
    }

private:
    SystemHandle handle_;
};

std::wstring DiskPath(int slot)
{
    return L"\\\\.\\KorvaneShare_" + std::to_wstring(slot);
}

std::wstring DiskPath(const std::string& disk)
{
    if (disk.size() == 2 && disk[1] == ':') {
        return L"\\\\.\\" + std::wstring(1, static_cast<wchar_t>(disk[0])) + L":";
    }
    return DiskPath(std::atoi(disk.c_str()));
}

std::vector<unsigned char> ReadHostFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

// The queries the system's disk, partition and volume tools send, with the
// answers a disk of `size` bytes gives.
void CheckQueries(Device& disk, uint64_t size)
{
    DISK_GEOMETRY geometry{};
    ULONG information = 0;
    CheckStatus(disk.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &information),
                Success, "drive geometry");
    Check(information == sizeof geometry && geometry.BytesPerSector == 512 && geometry.SectorsPerTrack == 32 &&
              geometry.TracksPerCylinder == 2 && geometry.MediaType == FixedMedia &&
              static_cast<uint64_t>(geometry.Cylinders.QuadPart) == size / 32768,
          "geometry of 512-byte sectors, 32 per track, 2 tracks, " + std::to_string(size / 32768) + " cylinders");
    CheckStatus(disk.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry - 1), BufferTooSmall,
                "drive geometry into a short buffer");

    GET_LENGTH_INFORMATION length{};
    CheckStatus(disk.Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length), Success, "length");
    Check(static_cast<uint64_t>(length.Length.QuadPart) == size, "length is " + std::to_string(size));

    PARTITION_INFORMATION_EX partitionEx{};
    CheckStatus(disk.Control(IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partitionEx, sizeof partitionEx), Success,
                "partition information (extended)");
    Check(partitionEx.PartitionStyle == PARTITION_STYLE_MBR &&
              static_cast<uint64_t>(partitionEx.PartitionLength.QuadPart) == size && partitionEx.Mbr.HiddenSectors == 1,
          "one MBR-style partition over the whole disk");
    PARTITION_INFORMATION partition{};
    CheckStatus(disk.Control(IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &partition, sizeof partition), Success,
                "partition information");
    Check(static_cast<uint64_t>(partition.PartitionLength.QuadPart) == size && partition.StartingOffset.QuadPart == 0,
          "the partition starts at 0 and spans the disk");

    VOLUME_DISK_EXTENTS extents{};
    CheckStatus(disk.Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents), Success,
                "volume disk extents");
    Check(extents.NumberOfDiskExtents == 1 && static_cast<uint64_t>(extents.Extents[0].ExtentLength.QuadPart) == size,
          "one extent over the whole disk");

    STORAGE_HOTPLUG_INFO hotplug{};
    CheckStatus(disk.Control(IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr, 0, &hotplug, sizeof hotplug), Success,
                "hotplug information");
    Check(hotplug.Size == 8 && !hotplug.MediaRemovable && !hotplug.DeviceHotplug, "a fixed, not hot-plugged disk");
    STORAGE_DEVICE_NUMBER number{};
    CheckStatus(disk.Control(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number), Success,
                "device number");
    Check(number.DeviceType == FILE_DEVICE_DISK && number.PartitionNumber == 0xFFFFFFFF, "a disk device, no partition");

    CheckStatus(disk.Control(IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0), Success, "storage media check");
    CheckStatus(disk.Control(IOCTL_DISK_CHECK_VERIFY, nullptr, 0, nullptr, 0), Success, "disk media check");
    CheckStatus(disk.Control(IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0), Success, "the disk is writable");

    VERIFY_INFORMATION verify{};
    verify.Length = 4096;
    CheckStatus(disk.Control(IOCTL_DISK_VERIFY, &verify, sizeof verify, nullptr, 0, &information), Success,
                "verify of 4096 bytes");
    Check(information == 4096, "verify answers the length it was asked for");
    CheckStatus(disk.Control(IOCTL_DISK_VERIFY, &verify, sizeof verify - 1, nullptr, 0), InvalidParameter,
                "verify with a short input");

    DeviceName name{};
    CheckStatus(disk.Control(QueryDeviceNameCode, nullptr, 0, &name, sizeof name), Success, "device name");
    const std::wstring deviceName(name.Name, name.NameLength / sizeof(WCHAR));
    Check(deviceName.rfind(L"\\Device\\KorvaneShare\\Disk", 0) == 0, "the name is a disk of \\Device\\KorvaneShare");

    CheckStatus(disk.Control(GeometryExCode, nullptr, 0, &name, sizeof name), InvalidDeviceRequest,
                "a query the disk does not answer");
}

// The whole disk read in pieces that each name their offset, compared with
// the bytes expected.
void CheckContents(Device& disk, const std::vector<unsigned char>& expected, const std::string& what)
{
    constexpr ULONG Piece = 64 * 1024;
    std::vector<unsigned char> buffer(Piece);
    uint64_t differing = 0;
    uint64_t read = 0;
    for (uint64_t offset = 0; offset < expected.size(); offset += Piece) {
        const ULONG length = static_cast<ULONG>(std::min<uint64_t>(Piece, expected.size() - offset));
        ULONG done = 0;
        NTSTATUS status = disk.Read(offset, buffer.data(), length, &done);
        if (status != Success || done != length) {
            Check(false, "read of " + std::to_string(length) + " bytes at " + std::to_string(offset) + ": " +
                             Hex(status) + ", " + std::to_string(done) + " bytes");
            return;
        }
        differing += std::memcmp(buffer.data(), expected.data() + offset, length) != 0 ? 1 : 0;
        read += length;
    }
    Check(read == expected.size() && differing == 0,
          what + ": " + std::to_string(read) + " bytes read, " + std::to_string(differing) + " pieces differ");
}

void CheckAlignment(Device& disk, ULONG unit)
{
    unsigned char buffer[4096];
    if (unit == 0) {
        CheckStatus(disk.Read(8, buffer, 24), Success, "a read of 24 bytes at 8 with no alignment unit");
        return;
    }
    CheckStatus(disk.Read(8, buffer, 512), Misaligned, "a read at offset 8");
    CheckStatus(disk.Read(0, buffer, 24), Misaligned, "a read of 24 bytes");
    CheckStatus(disk.Write(8, buffer, 512), Misaligned, "a write at offset 8");
    CheckStatus(disk.Read(16, buffer, 32), Success, "a read of 32 bytes at offset 16");
}

int CheckDisk(const std::string& name, const char* expectedPath, ULONG unit)
{
    Device disk(DiskPath(name));
    Check(disk.IsOpen(), "disk " + name + " opens");
    if (!disk.IsOpen()) {
        return 1;
    }
    const std::vector<unsigned char> expected = ReadHostFile(expectedPath);
    CheckQueries(disk, expected.size());
    CheckContents(disk, expected, std::string("the disk against ") + expectedPath);
    CheckAlignment(disk, unit);
    return faults == 0 ? 0 : 1;
}

int WriteDisk(int slot, uint64_t offset, const char* path)
{
    Device disk(DiskPath(slot));
    const std::vector<unsigned char> bytes = ReadHostFile(path);
    CheckStatus(disk.Write(offset, bytes.data(), static_cast<ULONG>(bytes.size())), Success,
                "a write of " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset));
    std::vector<unsigned char> back(bytes.size());
    CheckStatus(disk.Read(offset, back.data(), static_cast<ULONG>(back.size())), Success, "its read back");
    Check(back == bytes, "the bytes read back are the bytes written");
    return faults == 0 ? 0 : 1;
}

int CheckReadOnly(int slot)
{
    Device disk(DiskPath(slot));
    unsigned char buffer[512];
    CheckStatus(disk.Read(0, buffer, sizeof buffer), Success, "a read of a read-only disk");
    CheckStatus(disk.Write(0, buffer, sizeof buffer), WriteProtected, "a write of a read-only disk");
    CheckStatus(disk.Control(IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0), WriteProtected,
                "a read-only disk says it is not writable");
    return faults == 0 ? 0 : 1;
}

int CheckUnmounted(int slot)
{
    Device disk(DiskPath(slot));
    Check(disk.IsOpen(), "unmounted slot " + std::to_string(slot) + " opens");
    unsigned char buffer[512];
    GET_LENGTH_INFORMATION length{};
    CheckStatus(disk.Read(0, buffer, sizeof buffer), NoMedia, "a read of an unmounted slot");
    CheckStatus(disk.Write(0, buffer, sizeof buffer), NoMedia, "a write of an unmounted slot");
    CheckStatus(disk.Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length), NoMedia,
                "a length query of an unmounted slot");
    CheckStatus(disk.Control(IOCTL_SHARE_PROBE, nullptr, 0, nullptr, 0), Success, "a probe of an unmounted slot");
    return faults == 0 ? 0 : 1;
}

// A RAM disk: mounted through the control device with a record of this
// program's own, filled with a pattern and read back, refused past its end,
// unmounted through its disk device.
int CheckRamDisk(ULONG cipher, const char* keyHex, uint64_t size)
{
    Device control(L"\\\\.\\KorvaneShare");
    Check(control.IsOpen(), "the control device opens");
    MountRequest request{};
    request.RamDisk = 1;
    request.DiskSize = size;
    request.CipherType = cipher;
    request.KeyLength = static_cast<ULONG>(std::strlen(keyHex) / 2);
    for (ULONG i = 0; i < request.KeyLength; ++i) {
        std::sscanf(keyHex + 2 * i, "%2hhx", &request.Key[i]);
    }
    ULONG slot = 0xFFFFFFFF;
    ULONG information = 0;
    CheckStatus(control.Control(IOCTL_SHARE_MOUNT, &request, sizeof request, &slot, sizeof slot, &information), Success,
                "a RAM disk of " + std::to_string(size) + " bytes with cipher " + std::to_string(cipher));
    Check(information == 4 && slot < DiskSlotCount, "the mount answers its slot, " + std::to_string(slot));
    if (faults != 0) {
        return 1;
    }
    {
        Device disk(DiskPath(static_cast<int>(slot)));
        std::vector<unsigned char> pattern(static_cast<size_t>(size));
        for (size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = static_cast<unsigned char>((i * 131 + i / 509) ^ cipher);
        }
        CheckStatus(disk.Write(0, pattern.data(), static_cast<ULONG>(size)), Success, "the whole disk written");
        CheckQueries(disk, size);
        CheckContents(disk, pattern, "the whole disk read back");
        CheckAlignment(disk, cipher >= 2 ? 16 : 0);
        unsigned char buffer[512];
        CheckStatus(disk.Write(size - 512, buffer, 512), Success, "a write of the last sector");
        CheckStatus(disk.Write(size - 496, buffer, 512), InvalidParameter, "a write past the end");
        CheckStatus(disk.Read(size, buffer, 512), InvalidParameter, "a read past the end");
        CheckStatus(disk.Control(IOCTL_SHARE_UNMOUNT, nullptr, 0, nullptr, 0), Success, "the unmount");
    }
    return CheckUnmounted(static_cast<int>(slot));
}

// A drive letter aimed at a name that only looks like a disk's link, such as
// one ending in a digit of another script.
int LinkLetter(const char* letter, char** codePoints, int count)
{
    std::wstring target = KORVANE_DISK_LINK_PREFIX;
    for (int i = 0; i < count; ++i) {
        target += static_cast<wchar_t>(std::strtoul(codePoints[i], nullptr, 16));
    }
    const std::wstring name(letter, letter + std::strlen(letter));
    Check(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), target.c_str()) != 0,
          std::string(letter) + " linked to a disk link name with " + std::to_string(count) + " characters after it");
    // Read back as the client reads a drive letter's link.
    std::vector<wchar_t> read(1024);
    Check(QueryDosDeviceW(name.c_str(), read.data(), static_cast<DWORD>(read.size())) != 0 && target == read.data(),
          std::string(letter) + " leads there");
    return faults == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "disk" && argc == 5) {
        return CheckDisk(argv[2], argv[3], static_cast<ULONG>(std::strtoul(argv[4], nullptr, 0)));
    }
    if (command == "write" && argc == 5) {
        return WriteDisk(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 0), argv[4]);
    }
    if (command == "read-only" && argc == 3) {
        return CheckReadOnly(std::atoi(argv[2]));
    }
    if (command == "unmounted" && argc == 3) {
        return CheckUnmounted(std::atoi(argv[2]));
    }
    if (command == "ram" && argc == 5) {
        return CheckRamDisk(static_cast<ULONG>(std::strtoul(argv[2], nullptr, 0)), argv[3],
                            std::strtoull(argv[4], nullptr, 0));
    }
    if (command == "link" && argc >= 4) {
        return LinkLetter(argv[2], argv + 3, argc - 3);
    }
    std::fprintf(stderr,
                 "usage: disk-check disk DISK EXPECTED UNIT | write SLOT OFFSET FILE | read-only SLOT | "
                 "unmounted SLOT | ram CIPHER KEYHEX SIZE | link X: HEX...\n");
    return 2;
}
