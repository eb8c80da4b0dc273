// korvane serve --run: a command run beside the server, told where the
// export is through its environment, and a private socket for it when the
// user named none.
#pragma once

#include "client/nbd/nbd_server.h"

#include <csignal>
#include <filesystem>
#include <string>

// A socket path in a new folder that only this user can enter, removed
// with the folder when the object goes.
class PrivateSocket {
public:
    PrivateSocket() = default;
    // Throws ClientError (Io) when no folder can be made.
    static PrivateSocket Make();
    ~PrivateSocket();
    PrivateSocket(PrivateSocket&& other) noexcept;
    PrivateSocket& operator=(PrivateSocket&&) = delete;

    // Empty for none.
    std::string Path() const { return folder_.empty() ? "" : (folder_ / "nbd.sock").string(); }

private:
    std::filesystem::path folder_;
};

// Runs `command` with sh -c, $uri and $unixsocket (when `socket` is not
// empty) in its environment, until it ends. When `interrupted` is set or the
// server ends first, the command is sent SIGTERM and waited for. Returns its
// exit status, or 128 plus the number of the signal that ended it; throws
// ClientError (Io) when it cannot be started.
int RunBesideServer(const std::string& command, const std::string& uri, const std::string& socket,
                    const NbdServer& server, volatile sig_atomic_t& interrupted);
