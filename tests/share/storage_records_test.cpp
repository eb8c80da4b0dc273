// The storage records the disks answer with keep their standard layouts.
#include "ntkernel.h"

#include <gtest/gtest.h>

namespace {

// Callers read these records as raw bytes at fixed offsets, so a changed member type or packing
// would shift fields without any compile error.
TEST(StorageRecords, SizesAndOffsetsAreTheStandardOnes)
{
    // An 8-byte cylinder count and four 4-byte fields: 8 + 4 * 4 = 24, with BytesPerSector last at
    // 20.
    EXPECT_EQ(sizeof(DISK_GEOMETRY), 24u);
    EXPECT_EQ(offsetof(DISK_GEOMETRY, MediaType), 8u);
    EXPECT_EQ(offsetof(DISK_GEOMETRY, BytesPerSector), 20u);
    // The last one-byte field, at 27, ends the data at 28; the 8-byte members' alignment rounds
    // the size up to 32.
    EXPECT_EQ(sizeof(PARTITION_INFORMATION), 32u);
    EXPECT_EQ(offsetof(PARTITION_INFORMATION, HiddenSectors), 16u);
    EXPECT_EQ(offsetof(PARTITION_INFORMATION, PartitionType), 24u);
    EXPECT_EQ(offsetof(PARTITION_INFORMATION, RewritePartition), 27u);
    // The 4-byte style is padded to 8 so that StartingOffset is aligned. The union starts at 32
    // and its larger GPT arm takes 112 bytes, which gives 144 even for an MBR partition.
    EXPECT_EQ(sizeof(PARTITION_INFORMATION_EX), 144u);
    EXPECT_EQ(offsetof(PARTITION_INFORMATION_EX, StartingOffset), 8u);
    EXPECT_EQ(offsetof(PARTITION_INFORMATION_EX, PartitionNumber), 24u);
    EXPECT_EQ(offsetof(PARTITION_INFORMATION_EX, RewritePartition), 28u);
    EXPECT_EQ(offsetof(PARTITION_INFORMATION_EX, Mbr), 32u);
    // Three one-byte fields open the MBR arm and one byte of padding follows, so HiddenSectors
    // lands at 32 + 4.
    EXPECT_EQ(offsetof(PARTITION_INFORMATION_EX, Mbr.HiddenSectors), 36u);
    // A 4-byte header and 100 track entries of 8 bytes: 4 + 800. The session record below has the
    // same header size with a single entry, 4 + 8.
    EXPECT_EQ(sizeof(CDROM_TOC), 804u);
    EXPECT_EQ(sizeof(CDROM_TOC_SESSION_DATA), 12u);
    EXPECT_EQ(sizeof(TRACK_DATA), 8u);
    EXPECT_EQ(sizeof(GET_LENGTH_INFORMATION), 8u);
    // 12 bytes of data, padded to 16 for the 8-byte offset at the front.
    EXPECT_EQ(sizeof(VERIFY_INFORMATION), 16u);
    EXPECT_EQ(offsetof(VERIFY_INFORMATION, Length), 8u);
    EXPECT_EQ(sizeof(STORAGE_HOTPLUG_INFO), 8u);
    EXPECT_EQ(sizeof(STORAGE_DEVICE_NUMBER), 12u);
    // The size counts a 2-byte length and just one 2-byte character; a longer name runs past the
    // end of the struct.
    EXPECT_EQ(sizeof(MOUNTDEV_NAME), 4u);
    // The 4-byte count is padded to 8 and one 24-byte extent follows. Within the extent the disk
    // number is padded too, so its StartingOffset is at 8 + 8.
    EXPECT_EQ(sizeof(VOLUME_DISK_EXTENTS), 32u);
    EXPECT_EQ(offsetof(VOLUME_DISK_EXTENTS, Extents[0].StartingOffset), 16u);
    EXPECT_EQ(sizeof(VOLUME_GET_GPT_ATTRIBUTES_INFORMATION), 8u);
    EXPECT_EQ(sizeof(FILE_STANDARD_INFORMATION), 24u);
}

TEST(StorageRecords, TrackControlIsTheLowNibble)
{
    // Control and the field after it share byte 1. Were their order swapped, the value 4 would
    // show up as 0x40.
    TRACK_DATA track{};
    track.Control = 4;
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&track)[1], 0x04);
}

TEST(StorageRecords, ControlCodesAreTheStandardOnes)
{
    // Entries pair with `expected` by position, so a new code goes at the same index in both
    // arrays.
    const ULONG codes[] = {IOCTL_CDROM_READ_TOC,
                           IOCTL_CDROM_GET_LAST_SESSION,
                           IOCTL_CDROM_GET_DRIVE_GEOMETRY,
                           IOCTL_DISK_GET_DRIVE_GEOMETRY,
                           IOCTL_DISK_VERIFY,
                           IOCTL_DISK_IS_WRITABLE,
                           IOCTL_DISK_GET_PARTITION_INFO_EX,
                           IOCTL_DISK_IS_CLUSTERED,
                           IOCTL_DISK_GET_PARTITION_INFO,
                           IOCTL_DISK_GET_LENGTH_INFO,
                           IOCTL_DISK_CHECK_VERIFY,
                           IOCTL_DISK_MEDIA_REMOVAL,
                           IOCTL_DISK_SET_PARTITION_INFO,
                           IOCTL_STORAGE_CHECK_VERIFY2,
                           IOCTL_STORAGE_CHECK_VERIFY,
                           IOCTL_STORAGE_MEDIA_REMOVAL,
                           IOCTL_STORAGE_GET_HOTPLUG_INFO,
                           IOCTL_STORAGE_GET_DEVICE_NUMBER,
                           IOCTL_MOUNTDEV_QUERY_DEVICE_NAME,
                           IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                           IOCTL_VOLUME_GET_GPT_ATTRIBUTES};
    // A code is device << 16 | access << 14 | function << 2 | method. For 0x0007C008 that is
    // device 7, access 3 (read and write), function 2 and method 0. The two STORAGE_CHECK_VERIFY
    // codes differ only in the access bits, 0x4000.
    const ULONG expected[] = {0x00024000, 0x00024038, 0x0002404C, 0x00070000, 0x00070014, 0x00070024, 0x00070048,
                              0x000700F8, 0x00074004, 0x0007405C, 0x00074800, 0x00074804, 0x0007C008, 0x002D0800,
                              0x002D4800, 0x002D4804, 0x002D0C14, 0x002D1080, 0x004D0008, 0x00560000, 0x00560038};
    // The bound comes from `codes`, so `expected` needs at least as many entries. A failure prints
    // the index to look up.
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        EXPECT_EQ(codes[i], expected[i]) << i;
    }
}

} // namespace
