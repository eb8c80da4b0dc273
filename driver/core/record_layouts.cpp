// The NT records whose layout the driver, the I/O manager and the callers of
// the disks share: their sizes and the offsets relied on, as Windows lays
// them out on x86 and on x64. Whatever header declares them must agree.
#include "ntkernel.h"

namespace {

constexpr bool X86 = sizeof(void*) == 4;
// Being constexpr, it can feed the assertions below: ByAbi(8, 16) is 8 where pointers have 4 bytes
// and 16 where they have 8.
constexpr size_t ByAbi(size_t x86, size_t x64)
{
    return X86 ? x86 : x64;
}

} // namespace

// ByAbi treats whatever is not 4 bytes wide as x64, so other pointer sizes have to be ruled out
// first.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);

// The 8-byte alignment holds on x86 too, which is why the disk records further down have the same
// padding on both.
static_assert(sizeof(LARGE_INTEGER) == 8 && alignof(LARGE_INTEGER) == 8);
static_assert(offsetof(LARGE_INTEGER, HighPart) == 4);
static_assert(sizeof(GUID) == 16);

// Two USHORTs take 4 bytes; on x64 another 4 bytes of padding bring Buffer to a multiple of 8.
static_assert(sizeof(UNICODE_STRING) == ByAbi(8, 16));
static_assert(offsetof(UNICODE_STRING, MaximumLength) == 2);
static_assert(offsetof(UNICODE_STRING, Buffer) == ByAbi(4, 8));

static_assert(sizeof(LIST_ENTRY) == ByAbi(8, 16));
// Status shares its place with a pointer, so Information starts one pointer size in.
static_assert(sizeof(IO_STATUS_BLOCK) == ByAbi(8, 16));
static_assert(offsetof(IO_STATUS_BLOCK, Information) == ByAbi(4, 8));
static_assert(sizeof(CLIENT_ID) == ByAbi(8, 16));
// Six fields, each in a pointer-sized slot once the ULONGs are padded on x64: 6 * 4 = 24 and 6 * 8
// = 48.
static_assert(sizeof(OBJECT_ATTRIBUTES) == ByAbi(24, 48));
static_assert(offsetof(OBJECT_ATTRIBUTES, ObjectName) == ByAbi(8, 16));
static_assert(offsetof(OBJECT_ATTRIBUTES, Attributes) == ByAbi(12, 24));
static_assert(offsetof(OBJECT_ATTRIBUTES, SecurityDescriptor) == ByAbi(16, 32));

// The page frame numbers follow directly after this record, so a wrong size would misplace the
// whole array.
static_assert(sizeof(MDL) == ByAbi(28, 48));
static_assert(offsetof(MDL, MdlFlags) == ByAbi(6, 10));
static_assert(offsetof(MDL, MappedSystemVa) == ByAbi(12, 24));
static_assert(offsetof(MDL, StartVa) == ByAbi(16, 32));
static_assert(offsetof(MDL, ByteCount) == ByAbi(20, 40));
static_assert(offsetof(MDL, ByteOffset) == ByAbi(24, 44));

// An IRP's stack locations form an array, and moving to the next one steps by exactly this size.
static_assert(sizeof(IO_STACK_LOCATION) == ByAbi(36, 72));
static_assert(offsetof(IO_STACK_LOCATION, Control) == 3);
static_assert(offsetof(IO_STACK_LOCATION, Parameters) == ByAbi(4, 8));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.Create.Options) == ByAbi(8, 16));
// ShareAccess follows the 2-byte FileAttributes, which starts a slot of its own: 12 + 2 on x86, 24
// + 2 on x64.
static_assert(offsetof(IO_STACK_LOCATION, Parameters.Create.ShareAccess) == ByAbi(14, 26));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.Read.Length) == ByAbi(4, 8));
// 12 is not a multiple of 8, so on x86 the header must pack this record to 4 bytes despite
// LARGE_INTEGER's alignment.
static_assert(offsetof(IO_STACK_LOCATION, Parameters.Read.ByteOffset) == ByAbi(12, 24));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.Write.ByteOffset) == ByAbi(12, 24));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.QueryFile.FileInformationClass) == ByAbi(8, 16));
// The control parameters take one pointer-sized slot each, hence 4, 8, 12, 16 on x86 and 8, 16,
// 24, 32 on x64.
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.OutputBufferLength) == ByAbi(4, 8));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.InputBufferLength) == ByAbi(8, 16));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode) == ByAbi(12, 24));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.Type3InputBuffer) == ByAbi(16, 32));
// Parameters spans four slots: 4 + 16 = 20 on x86, 8 + 32 = 40 on x64.
static_assert(offsetof(IO_STACK_LOCATION, DeviceObject) == ByAbi(20, 40));
static_assert(offsetof(IO_STACK_LOCATION, FileObject) == ByAbi(24, 48));
static_assert(offsetof(IO_STACK_LOCATION, CompletionRoutine) == ByAbi(28, 56));
static_assert(offsetof(IO_STACK_LOCATION, Context) == ByAbi(32, 64));

// Two 8-byte sizes, a 4-byte link count and two flag bytes make 22, rounded up to 24.
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);
static_assert(offsetof(FILE_STANDARD_INFORMATION, NumberOfLinks) == 16);
static_assert(offsetof(FILE_STANDARD_INFORMATION, Directory) == 21);

static_assert(REPARSE_DATA_BUFFER_HEADER_SIZE == 8);
// The common 8-byte header plus a 16-byte GUID.
static_assert(REPARSE_GUID_DATA_BUFFER_HEADER_SIZE == 24);
static_assert(offsetof(REPARSE_DATA_BUFFER, ReparseDataLength) == 4);
static_assert(offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.SubstituteNameLength) == 10);
static_assert(offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.PrintNameLength) == 14);
// Four USHORTs, an offset and a length for each of the two names, lie between the 8-byte header
// and the path text.
static_assert(offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.PathBuffer) == 16);

// The answers of the disk control requests: the same on x86 and x64.
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(offsetof(DISK_GEOMETRY, MediaType) == 8);
static_assert(offsetof(DISK_GEOMETRY, BytesPerSector) == 20);
// The fields end at byte 28; alignment to 8 rounds the size up to 32.
static_assert(sizeof(PARTITION_INFORMATION) == 32);
static_assert(offsetof(PARTITION_INFORMATION, PartitionLength) == 8);
static_assert(offsetof(PARTITION_INFORMATION, HiddenSectors) == 16);
static_assert(offsetof(PARTITION_INFORMATION, PartitionNumber) == 20);
static_assert(offsetof(PARTITION_INFORMATION, PartitionType) == 24);
static_assert(offsetof(PARTITION_INFORMATION, RewritePartition) == 27);
static_assert(offsetof(PARTITION_INFORMATION_MBR, HiddenSectors) == 4);
// Two GUIDs (32), the attributes (8) and a name of 36 wide characters (72) make 112.
static_assert(sizeof(PARTITION_INFORMATION_GPT) == 112);
static_assert(offsetof(PARTITION_INFORMATION_GPT, Attributes) == 32);
static_assert(offsetof(PARTITION_INFORMATION_GPT, Name) == 40);
// Mbr and Gpt share offset 32 and the larger one sets the size, 32 + 112, so an MBR answer needs
// 144 bytes as well.
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionLength) == 16);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24);
static_assert(offsetof(PARTITION_INFORMATION_EX, RewritePartition) == 28);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);
static_assert(offsetof(PARTITION_INFORMATION_EX, Gpt) == 32);
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8);
static_assert(sizeof(VERIFY_INFORMATION) == 16);
static_assert(offsetof(VERIFY_INFORMATION, Length) == 8);
static_assert(sizeof(DISK_EXTENT) == 24);
static_assert(offsetof(DISK_EXTENT, StartingOffset) == 8);
static_assert(offsetof(DISK_EXTENT, ExtentLength) == 16);
// The record includes its first extent: a 4-byte count, 4 bytes of padding and 24 bytes of extent.
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32);
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == 8);
static_assert(sizeof(VOLUME_GET_GPT_ATTRIBUTES_INFORMATION) == 8);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
static_assert(sizeof(STORAGE_HOTPLUG_INFO) == 8);
static_assert(offsetof(STORAGE_HOTPLUG_INFO, WriteCacheEnableOverride) == 7);
// Only the first character is part of the record; a full answer takes 2 bytes plus the name's
// length.
static_assert(sizeof(MOUNTDEV_NAME) == 4);
static_assert(offsetof(MOUNTDEV_NAME, Name) == 2);
static_assert(sizeof(TRACK_DATA) == 8);
// A 4-byte head and 100 track entries of 8 bytes.
static_assert(sizeof(CDROM_TOC) == 804);
static_assert(offsetof(CDROM_TOC, TrackData) == 4);
static_assert(sizeof(CDROM_TOC_SESSION_DATA) == 12);
