// Every NBD command kind with every flag the export advertises, sent by
// libnbd at aligned and unaligned places: the server answers each one and
// stays up, and the disk ends as a mirror kept beside it says, both through
// the export and as openssl deciphers the container.
#include "client/cli/command.h"
#include "tests/container/container_fixture.h"
#include "tests/nbd/nbd_handle.h"
#include "tests/nbd/serve_process.h"

#include <libnbd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>

namespace test {
namespace {

enum class Kind { Read, Write, Zero, Trim, Cache, Flush };

struct Request {
    const char* name;
    Kind kind;
    uint32_t flags;
};

// The test sends the rows in this order, each at all five ranges, so later rows work on what
// earlier ones left. A new row with the fast-zero flag also raises the number of refusals expected
// at the end.
const Request Requests[] = {
    {"read", Kind::Read, 0},
    {"write", Kind::Write, 0},
    {"write with FUA", Kind::Write, LIBNBD_CMD_FLAG_FUA},
    {"zero that may trim", Kind::Zero, 0},
    {"zero without holes", Kind::Zero, LIBNBD_CMD_FLAG_NO_HOLE},
    {"fast zero that may trim", Kind::Zero, LIBNBD_CMD_FLAG_FAST_ZERO},
    {"fast zero without holes", Kind::Zero, LIBNBD_CMD_FLAG_FAST_ZERO | LIBNBD_CMD_FLAG_NO_HOLE},
    {"zero with FUA", Kind::Zero, LIBNBD_CMD_FLAG_FUA},
    {"trim", Kind::Trim, 0},
    {"trim with FUA", Kind::Trim, LIBNBD_CMD_FLAG_FUA},
    {"cache", Kind::Cache, 0},
    {"flush", Kind::Flush, 0},
};

class NbdCommandsTest : public ContainerTest {
protected:
    void SetUp() override { REQUIRE_PROGRAM("nbdkit"); }

    // Not strict: the server must cope with what a careless client sends.
    NbdHandle Connect() { return ConnectNbd("nbd+unix:///disk.img?socket=" + PathOf("nbd.sock"), false); }
};

TEST_F(NbdCommandsTest, EveryCommandWithEveryAdvertisedFlagIsAnsweredAndKeepsTheMirror)
{
    REQUIRE_PROGRAM("openssl");
    constexpr uint64_t DiskSize = 2 << 20;
    const UnlockedContainer container = Make("disk.img", DiskSize, "aes256");
    ServeProcess server({PathOf("disk.img"), "--socket", PathOf("nbd.sock"), "--passphrase-env", PassphraseVariable});
    ASSERT_TRUE(server.Ready()) << server.Output() << server.Errors();
    NbdHandle nbd = Connect();
    ASSERT_NE(nbd, nullptr);

    // A read-write export of this disk offers all of them.
    EXPECT_EQ(nbd_can_zero(nbd.get()), 1);
    // libnbd's nbd_can_ calls give 1, 0 or, on an error, -1. Comparing with 1 catches the error
    // too, which a plain truth test would let pass.
    EXPECT_EQ(nbd_can_fast_zero(nbd.get()), 1);
    EXPECT_EQ(nbd_can_trim(nbd.get()), 1);
    EXPECT_EQ(nbd_can_cache(nbd.get()), 1);
    EXPECT_EQ(nbd_can_fua(nbd.get()), 1);
    EXPECT_EQ(nbd_can_flush(nbd.get()), 1);
    Bytes mirror(DiskSize);
    // The mirror starts from what the disk reads as now, so the test assumes nothing about the
    // contents of a fresh container.
    ASSERT_EQ(nbd_pread(nbd.get(), mirror.data(), mirror.size(), 0, 0), 0) << nbd_get_error();

    // Whole sectors, and ranges the blocksize filter must split.
    struct Range {
        uint64_t offset;
        uint32_t length;
    };
    // The third range starts 488 bytes into sector 1 and ends at 71000, 344 bytes into sector 138;
    // the fourth starts 72 bytes into a sector and ends with the disk. The first three overlap, so
    // the mirror has to follow the requests in order.
    const Range ranges[] = {{0, 4096}, {512, 512}, {1000, 70000}, {DiskSize - 3000, 3000}, {131072, 1 << 20}};
    // The fixed seed makes a failing run send the same bytes again.
    std::mt19937 random(7);
    unsigned answered = 0;
    unsigned fastZeroRefused = 0;
    for (const Request& request : Requests) {
        for (const Range& range : ranges) {
            SCOPED_TRACE(std::string(request.name) + " at " + std::to_string(range.offset) + "+" +
                         std::to_string(range.length));
            const auto begin = mirror.begin() + static_cast<long>(range.offset);
            const auto end = begin + range.length;
            Bytes data(range.length);
            int result = -1;
            switch (request.kind) {
            case Kind::Read:
                result = nbd_pread(nbd.get(), data.data(), data.size(), range.offset, request.flags);
                EXPECT_TRUE(std::equal(begin, end, data.begin()));
                break;
            case Kind::Write:
                std::generate(data.begin(), data.end(), [&] { return static_cast<unsigned char>(random()); });
                result = nbd_pwrite(nbd.get(), data.data(), data.size(), range.offset, request.flags);
                std::copy(data.begin(), data.end(), begin);
                break;
            case Kind::Zero:
                result = nbd_zero(nbd.get(), range.length, range.offset, request.flags);
                // ENOTSUP counts as an answer only for a fast zero. Any other error takes the
                // branch below with result still -1 and is reported after the switch.
                if (result == -1 && (request.flags & LIBNBD_CMD_FLAG_FAST_ZERO) != 0 && nbd_get_errno() == ENOTSUP) {
                    // A zero that is no faster than a write is refused at once.
                    ++fastZeroRefused;
                    // A refused zero must leave the old bytes in place, so the mirror is not
                    // filled.
                    result = 0;
                } else {
                    std::fill(begin, end, 0);
                }
                break;
            case Kind::Trim: {
                result = nbd_trim(nbd.get(), range.length, range.offset, request.flags);
                // What a trimmed range reads as is the server's choice: its
                // old bytes or zeros, never anything else.
                ASSERT_EQ(nbd_pread(nbd.get(), data.data(), data.size(), range.offset, 0), 0) << nbd_get_error();
                // This comparison needs the mirror's old bytes, so it comes before the copy that
                // takes over what the server now returns. Later reads are then held to that
                // choice.
                const bool kept = std::equal(begin, end, data.begin());
                EXPECT_TRUE(kept || std::all_of(data.begin(), data.end(), [](unsigned char b) { return b == 0; }));
                std::copy(data.begin(), data.end(), begin);
                break;
            }
            case Kind::Cache:
                // Neither a cache nor a flush changes a byte, so the mirror stands in both cases.
                result = nbd_cache(nbd.get(), range.length, range.offset, request.flags);
                break;
            case Kind::Flush:
                // A flush has no range; it is sent once per range all the same, which keeps the
                // count of answers a plain product.
                result = nbd_flush(nbd.get(), request.flags);
                break;
            }
            EXPECT_EQ(result, 0) << nbd_get_error();
            answered += result == 0 ? 1 : 0;
        }
    }
    // Twelve rows at five ranges make 60 answers, refused fast zeros included.
    EXPECT_EQ(answered, std::size(Requests) * std::size(ranges));
    // Two rows carry the fast-zero flag, so 2 * 5 = 10: not one fast zero may succeed.
    EXPECT_EQ(fastZeroRefused, 2 * std::size(ranges));

    // A new connection finds the server up and the disk as the mirror says.
    nbd.reset();
    NbdHandle again = Connect();
    ASSERT_NE(again, nullptr);
    Bytes disk(DiskSize);
    ASSERT_EQ(nbd_pread(again.get(), disk.data(), disk.size(), 0, 0), 0) << nbd_get_error();
    EXPECT_TRUE(disk == mirror);
    again.reset();
    // The server has to end before openssl reads the container file, so that the comparison sees
    // what the unmount left there.
    EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();
    EXPECT_TRUE(OpensslDecryptedDisk(container) == mirror);
}

TEST_F(NbdCommandsTest, AReadOnlyExportOffersNoCommandThatChangesTheDisk)
{
    Make("disk.img", 64 << 10, "sm4");
    ServeProcess server(
        {PathOf("disk.img"), "--socket", PathOf("nbd.sock"), "--read-only", "--passphrase-env", PassphraseVariable});
    ASSERT_TRUE(server.Ready()) << server.Output() << server.Errors();
    NbdHandle nbd = Connect();
    ASSERT_NE(nbd, nullptr);
    EXPECT_EQ(nbd_is_read_only(nbd.get()), 1);
    // Comparing with 0 tells a plain no from the -1 of a failed call.
    EXPECT_EQ(nbd_can_zero(nbd.get()), 0);
    EXPECT_EQ(nbd_can_trim(nbd.get()), 0);
    EXPECT_EQ(nbd_can_fast_zero(nbd.get()), 0);
    nbd.reset();
    EXPECT_EQ(server.Stop(), ExitSuccess) << server.Errors();
}

} // namespace
} // namespace test
