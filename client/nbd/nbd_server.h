// Runs nbdkit with the korvane plugin as a child process: hands it the
// unlocked containers (keys through a pipe), waits until the plugin has
// mounted every disk or says why it could not, and stops it with SIGTERM,
// which makes the plugin unmount every disk before nbdkit exits.
#pragma once

#include "client/container/container_file.h"
#include "client/container/file_descriptor.h"
#include "client/nbd/tls_psk.h"

#include <csignal>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct ServedContainer {
    const UnlockedContainer* container;
    bool readOnly;
    // The container's lock, which nbdkit inherits and holds for as long as
    // it serves, also after korvane mount has left; -1 for none.
    int lockDescriptor = -1;
};

// What one client may cost the server at most: past the connections cap
// a client is refused; a request larger than the in-flight budget allows
// is refused, and a connection's further requests wait for its threads.
struct ClientCaps {
    unsigned connections = 16;
    unsigned threadsPerConnection = 1;
    uint64_t bytesInFlight = 64 << 20;

    // The largest request a connection is told it may send, so that all its
    // threads together hold no more than bytesInFlight: whole sectors, at
    // most what the plugin takes.
    uint64_t LargestRequest() const;
};

struct ServeOptions {
    // How many slots each disk is mounted on.
    unsigned slotsPerDisk = 1;
    ClientCaps caps;
    // A Unix socket in a directory only its owner can enter, or else a TCP
    // port on the loopback address, which takes only clients that hold the
    // pre-shared key.
    std::optional<std::string> socket;
    std::optional<uint16_t> tcpPort;
    std::optional<TlsPskFile> tlsPsk;
    std::filesystem::path clientImage;
    // Where the plugin's report lines go; a pipe read by Start when absent.
    std::optional<std::filesystem::path> reportFile;
    // A detached server outlives this process (korvane mount); otherwise
    // nbdkit exits with it.
    bool detached = false;
    // Where nbdkit's messages go; this process's error stream when absent.
    std::optional<std::filesystem::path> logFile;
    // Where a detached server's daemon writes its pid; beside the report
    // when absent.
    std::optional<std::filesystem::path> pidFile;
    // nbdkit's debug messages too.
    bool verbose = false;
    // Where nbdkit marks that it was asked to stop (see stopping_mark.h).
    std::optional<std::filesystem::path> stoppingFolder;
};

struct ServedExport {
    std::string name;
    std::string slots; // "0,1,2"
    unsigned firstSlot;
    uint64_t size;
    bool readOnly;
    std::string uri;
};

class NbdServer {
public:
    // Throws ClientError: Unsupported when nbdkit or the plugin is
    // missing, the plugin's own fault (SlotRefused, WrongKey, ...) when it
    // could not export.
    NbdServer(const std::vector<ServedContainer>& containers, const ServeOptions& options);
    // Stops the server if it still runs.
    ~NbdServer();
    NbdServer(const NbdServer&) = delete;
    NbdServer& operator=(const NbdServer&) = delete;

    const std::vector<ServedExport>& Exports() const { return exports_; }
    pid_t Pid() const { return pid_; }

    struct Outcome {
        bool clean;                        // nbdkit exited 0 after the plugin stopped every disk
        std::vector<std::string> findings; // what the plugin reported at the end
        std::string exitDescription;
    };
    // SIGTERM, then waits for the end.
    Outcome Stop();
    // Waits for nbdkit to end by itself or until `interrupted` is set by a
    // signal handler; then stops it.
    Outcome Wait(volatile sig_atomic_t& interrupted);
    // Lets a detached server run on after this object goes.
    void Release() { pid_ = -1; }

private:
    // Reads what the plugin reported so far; until it is ready (or has
    // failed, or nbdkit has ended) when `untilReady`.
    void ReadReport(bool untilReady);
    // Moves the complete lines read to lines_; while starting, takes each
    // in turn, and is true once the plugin is ready.
    bool TakeReportLines(bool untilReady);
    // True for "ready"; an export line adds the export, a failure line
    // throws the plugin's fault.
    bool TakeStartLine(const std::string& line);
    ServedExport ExportOf(std::istringstream& words) const;
    // Throws when nbdkit, or a detached server's daemon, ended while the
    // plugin was starting.
    void CheckStillStarting();
    void WaitForDaemon();
    Outcome Finish(int waitStatus);
    // Only sanitizer builds need it (see the source).
    int AwaitTlsExit();

    // nbdkit's own process; for a detached server, the daemon it forks.
    pid_t pid_ = -1;
    pid_t child_ = -1;
    bool detached_ = false;
    std::filesystem::path pidFile_;
    FileDescriptor reportRead_;
    std::string pending_;
    std::vector<std::string> lines_;
    std::vector<ServedExport> exports_;
    std::string socket_;
    std::optional<uint16_t> tcpPort_;
    std::optional<TlsPskFile> tlsPsk_;
};

// The full path of `program` on PATH, or nothing.
std::optional<std::filesystem::path> FindProgram(const std::string& program);
