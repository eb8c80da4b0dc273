// Mount records built from named fields, and the limits checked before
// anything reaches the driver.
#include "client/library/mount_options.h"

#include <gtest/gtest.h>

namespace {

TEST(MountOptions, FieldsLandAtTheirOffsets)
{
    MountOptions options;
    options.backingPath = u"\\??\\C:\\disk.img";
    options.readOnly = true;
    // This size needs more than 32 bits, so a field or copy that cut it short would give
    // 0x23456789.
    options.diskSize = 0x123456789;
    options.dataOffset = 4096;
    options.headerOffset = 512;
    options.cipherType = 2;
    // The key holds 32 bytes while keyLength says 16: the request must carry both as given,
    // without cutting the key to the length.
    options.key.assign(32, 0xAB);
    options.keyLength = 16;
    options.mountPoint = u"\\??\\K:";
    options.unmountOnClose = true;
    options.alignmentRequirement = 3;
    MountRequest request;
    std::string error;
    ASSERT_TRUE(BuildMountRequest(options, request, error)) << error;
    // The leading bytes are read raw, not by field name, so moving a field in the struct fails the
    // test.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&request);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 1); // a mount point was named
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(request.AlignmentRequirement, 3u);
    EXPECT_EQ(request.DiskSize, 0x123456789u);
    EXPECT_EQ(std::u16string(request.BackingPath), options.backingPath);
    EXPECT_EQ(std::u16string(request.MountPoint), options.mountPoint);
    EXPECT_EQ(request.KeyLength, 16u);
    EXPECT_EQ(request.Key[31], 0xAB);
    // The first byte past the 32 copied ones must be zero, not leftover memory.
    EXPECT_EQ(request.Key[32], 0);
}

TEST(MountOptions, LimitsAreCheckedBeforeSending)
{
    struct Case {
        size_t pathLength;
        size_t mountPointLength;
        size_t keyBytes;
        bool accepted;
    };
    // Each limit is tried at its edge and one past it: 260 characters for either path, 256 bytes
    // for the key. The accepted rows also show that the mount point and the key may be empty.
    const Case cases[] = {
        {260, 0, 256, true}, {261, 0, 0, false}, {10, 261, 0, false}, {10, 260, 0, true}, {10, 0, 257, false},
    };
    for (const Case& c : cases) {
        MountOptions options;
        options.backingPath.assign(c.pathLength, u'p');
        options.mountPoint.assign(c.mountPointLength, u'm');
        options.key.assign(c.keyBytes, 1);
        MountRequest request;
        std::string error;
        EXPECT_EQ(BuildMountRequest(options, request, error), c.accepted)
            << c.pathLength << " " << c.mountPointLength << " " << c.keyBytes;
        // An error text must be there exactly when the request is refused.
        EXPECT_EQ(error.empty(), c.accepted);
    }
}

} // namespace
