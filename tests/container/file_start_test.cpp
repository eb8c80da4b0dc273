// Reading the start of a container or key file: what is read, the size
// told, and what is refused before anything is read.
#include "client/container/file_start.h"
#include "tests/support/temporary_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace test {
namespace {

// Checks ReadFileStart on files with a known byte pattern: how many bytes it returns, what size it
// reports, and which fault it throws for paths it must not read.
class FileStartTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, size_t size)
    {
        const std::string path = (folder_ / name).string();
        std::ofstream file(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) {
            // The cast keeps the low byte, so byte 100 is 700 - 512 = 188. Neighbouring bytes
            // differ, which exposes a read that starts at the wrong place.
            file.put(static_cast<char>(i * 7));
        }
        return path;
    }

    TemporaryDirectory folder_;
};

TEST_F(FileStartTest, ReadsTheFirstBytesAndTellsTheSize)
{
    const std::string path = Make("file", 1000);
    std::vector<uint8_t> bytes(512);
    uint64_t size = 0;
    // The return value counts the bytes read, limited by the buffer, while `size` receives the
    // length of the whole file.
    ASSERT_EQ(ReadFileStart(path, "container", ClientFault::NotContainer, bytes.data(), bytes.size(), &size), 512u);
    EXPECT_EQ(size, 1000u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7)) << i;
    }
}

TEST_F(FileStartTest, AShortFileGivesWhatItHas)
{
    const std::string path = Make("short", 100);
    std::vector<uint8_t> bytes(512);
    // The size argument may be left out. A file shorter than the buffer is no error, and an empty
    // one gives 0.
    EXPECT_EQ(ReadFileStart(path, "key file", ClientFault::Usage, bytes.data(), bytes.size()), 100u);
    EXPECT_EQ(ReadFileStart(Make("empty", 0), "key file", ClientFault::Usage, bytes.data(), bytes.size()), 0u);
}

TEST_F(FileStartTest, RefusesWhatIsNoRegularFileAndWhatIsAbsent)
{
    const std::string fifo = (folder_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Usage is the fault handed to the call, and it comes back for whatever is no regular file. An
    // absent path gives MissingFile instead.
    const struct {
        std::string path;
        ClientFault fault;
    } cases[] = {
        {fifo, ClientFault::Usage}, // would block an open or a read
        {folder_.Path().string(), ClientFault::Usage},
        {"/dev/null", ClientFault::Usage},
        {(folder_ / "absent").string(), ClientFault::MissingFile},
    };
    for (const auto& c : cases) {
        uint8_t byte = 0;
        try {
            ReadFileStart(c.path, "key file", ClientFault::Usage, &byte, 1);
            ADD_FAILURE() << c.path << " was read";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.Fault(), c.fault) << c.path << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace test
