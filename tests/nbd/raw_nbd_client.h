// An NBD client that does only what it is told, down to the bytes on the
// socket: one that queues requests and never reads their replies, or that
// connects and then sits idle, as no well-behaved client library would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace test {

class RawNbdClient {
public:
    // Connects to the Unix socket and negotiates the default export; nothing
    // when the server refuses or closes the connection.
    static std::optional<RawNbdClient> Connect(const std::string& socket);
    RawNbdClient(RawNbdClient&& other) noexcept;
    RawNbdClient& operator=(RawNbdClient&&) = delete;
    ~RawNbdClient();

    uint64_t ExportSize() const { return size_; }
    // Sends a read request and leaves its reply unread; false when the
    // socket no longer takes it.
    bool SendRead(uint64_t offset, uint32_t length);
    // Waits until a reply has begun to arrive, so that the server is busy
    // sending it; false when none comes within half a minute.
    bool AwaitReply() const;

private:
    explicit RawNbdClient(int fd) : fd_(fd) {}
    int fd_;
    uint64_t size_ = 0;
    uint64_t nextHandle_ = 1;
};

} // namespace test
