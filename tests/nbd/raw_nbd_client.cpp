#include "tests/nbd/raw_nbd_client.h"

#include <cstring>

#include <endian.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {
namespace {

constexpr uint32_t FixedNewstyle = 1;
constexpr uint32_t NoZeroes = 2;
constexpr uint32_t OptionExportName = 1;
constexpr uint32_t RequestMagic = 0x25609513;
constexpr uint16_t CommandRead = 0;

bool SendAll(int fd, const void* data, size_t length)
{
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, size_t length)
{
    auto* bytes = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = ::recv(fd, bytes, length, 0);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

std::optional<RawNbdClient> RawNbdClient::Connect(const std::string& socket)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    RawNbdClient client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.fd_ < 0 || ::connect(client.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    // The server's greeting: "NBDMAGIC", "IHAVEOPT", its 16-bit flags.
    char greeting[18];
    if (!ReceiveAll(client.fd_, greeting, sizeof greeting) || std::memcmp(greeting, "NBDMAGICIHAVEOPT", 16) != 0) {
        return std::nullopt;
    }
    const uint32_t flags = htobe32(FixedNewstyle | NoZeroes);
    struct [[gnu::packed]] {
        char magic[8];
        uint32_t option;
        uint32_t length;
    } option = {{'I', 'H', 'A', 'V', 'E', 'O', 'P', 'T'}, htobe32(OptionExportName), 0};
    if (!SendAll(client.fd_, &flags, sizeof flags) || !SendAll(client.fd_, &option, sizeof option)) {
        return std::nullopt;
    }
    // The export's size and its 16-bit transmission flags.
    struct [[gnu::packed]] {
        uint64_t size;
        uint16_t flags;
    } answer{};
    if (!ReceiveAll(client.fd_, &answer, sizeof answer)) {
        return std::nullopt;
    }
    client.size_ = be64toh(answer.size);
    return client;
}

RawNbdClient::RawNbdClient(RawNbdClient&& other) noexcept
    : fd_(other.fd_), size_(other.size_), nextHandle_(other.nextHandle_)
{
    other.fd_ = -1;
}

RawNbdClient::~RawNbdClient()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawNbdClient::SendRead(uint64_t offset, uint32_t length)
{
    struct [[gnu::packed]] {
        uint32_t magic;
        uint16_t flags;
        uint16_t type;
        uint64_t handle;
        uint64_t offset;
        uint32_t length;
    } request = {htobe32(RequestMagic), 0, htobe16(CommandRead), htobe64(nextHandle_++), htobe64(offset),
                 htobe32(length)};
    return SendAll(fd_, &request, sizeof request);
}

bool RawNbdClient::AwaitReply() const
{
    pollfd readable = {fd_, POLLIN, 0};
    return ::poll(&readable, 1, 30000) == 1 && (readable.revents & POLLIN) != 0;
}

} // namespace test
