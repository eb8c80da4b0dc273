#include "client/nbd/nbd_server.h"

#include "client/container/file_descriptor.h"
#include "client/container/hex_text.h"
#include "client/error/client_error.h"
#include "client/nbd/host_program.h"
#include "client/nbd/program_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int KeyFd = 3;
constexpr int ReportFd = 4;

constexpr auto PollInterval = std::chrono::milliseconds(20);

// Takes the raw status of waitpid, not an exit code. A plain 0 decodes as "exited with status 0",
// which is what Stop passes on for a detached server.
std::string DescribeWait(int status)
{
    if (WIFEXITED(status)) {
        return "nbdkit exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("nbdkit was ended by signal ") + strsignal(WTERMSIG(status));
    }
    return "nbdkit ended";
}

// nbdkit leaves its socket file behind when it ends. One that nobody
// listens on any more is removed; a live one is refused.
void ClearStaleSocket(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (!S_ISSOCK(status.st_mode)) {
        throw ClientError(ClientFault::Usage, path + " exists and is not a socket");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (live) {
        throw ClientError(ClientFault::Usage, "another server listens on " + path);
    }
    ::unlink(path.c_str());
}

// A socket that others could reach, or replace, would hand them the
// deciphered disk.
void CheckSocketDirectory(const std::string& path)
{
    const std::filesystem::path directory = std::filesystem::absolute(path).parent_path();
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        throw ClientError(ClientFault::MissingFile, "the socket's directory " + directory.string() + " is missing");
    }
    if ((status.st_mode & 077) != 0 || status.st_uid != ::geteuid()) {
        throw ClientError(ClientFault::Usage, "the socket's directory " + directory.string() +
                                                  " is open to other users; put the socket in a directory "
                                                  "only you can enter (mkdir -m 700 DIR)");
    }
}

// Percent-encodes what a URI cannot hold as it stands; slashes stay.
std::string UriText(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, because isalnum takes no negative values and the shift below must give an index
    // from 0 to 15.
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // A space is 0x20, so its high half gives '2' and its low half '0', which makes "%20".
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return encoded;
}

// nbdkit and the plugin it runs, and the client image the plugin admits.
struct ServerPrograms {
    std::filesystem::path nbdkit;
    std::filesystem::path plugin;
};

ServerPrograms FindServerPrograms(const std::filesystem::path& clientImage)
{
    const std::optional<std::filesystem::path> nbdkit = FindProgram("nbdkit");
    if (!nbdkit) {
        throw ClientError(ClientFault::Unsupported, "nbdkit is not installed (scripts/setup installs it)");
    }
    const std::filesystem::path plugin = ProgramFile(PluginFileName);
    if (!std::filesystem::exists(plugin)) {
        throw ClientError(ClientFault::Unsupported, "the NBD plugin " + plugin.string() + " is missing");
    }
    if (!std::filesystem::exists(clientImage)) {
        throw ClientError(ClientFault::MissingFile,
                          "the signed client image " + clientImage.string() + " is missing (give --client-image)");
    }
    return {*nbdkit, plugin};
}

// How nbdkit runs (in the foreground or as a daemon) and where it listens.
void AddServerOptions(std::vector<std::string>& arguments, const ServeOptions& options,
                      const std::filesystem::path& pidFile)
{
    if (options.detached) {
        arguments.insert(arguments.end(), {"-P", pidFile.string()});
    } else {
        arguments.insert(arguments.end(), {"-f", "--exit-with-parent"});
    }
    if (options.verbose) {
        arguments.push_back("-v");
    }
    if (options.socket) {
        arguments.insert(arguments.end(), {"-U", *options.socket});
    } else {
        arguments.insert(arguments.end(), {"-i", "127.0.0.1", "-p", std::to_string(*options.tcpPort), "--tls=require",
                                           "--tls-psk=" + options.tlsPsk->Copy().string()});
    }
}

// The limit filter refuses connections past the cap; the policy filter
// refuses requests past the largest one before any byte of their reply is
// read; the blocksize filter turns requests that are not whole sectors
// into whole-sector reads and read-modify-write cycles, as a disk needs.
void AddFilters(std::vector<std::string>& arguments, const ClientCaps& caps, const std::filesystem::path& plugin)
{
    arguments.insert(arguments.end(),
                     {"-t", std::to_string(caps.threadsPerConnection), "--filter=limit", "--filter=blocksize-policy",
                      "--filter=blocksize", plugin.string(), "limit=" + std::to_string(caps.connections),
                      "blocksize-error-policy=error", "blocksize-minimum=1", "blocksize-preferred=4096",
                      "blocksize-maximum=" + std::to_string(caps.LargestRequest())});
}

// What the plugin serves, and where a detached one finds what it removes
// when it stops.
void AddPluginParameters(std::vector<std::string>& arguments, const std::vector<ServedContainer>& containers,
                         const ServeOptions& options, const std::string& socket, const std::filesystem::path& pidFile)
{
    for (const ServedContainer& served : containers) {
        arguments.push_back((served.readOnly ? "read-only-container=" : "container=") +
                            std::filesystem::absolute(served.container->path).string());
    }
    arguments.push_back("client-image=" + std::filesystem::absolute(options.clientImage).string());
    arguments.push_back("slots-per-disk=" + std::to_string(options.slotsPerDisk));
    if (options.detached) {
        if (options.socket) {
            arguments.push_back("socket=" + socket);
        }
        arguments.push_back("pid-file=" + std::filesystem::absolute(pidFile).string());
        if (options.tlsPsk) {
            arguments.push_back("tls-psk-copy=" + options.tlsPsk->Copy().string());
        }
    }
    if (options.stoppingFolder) {
        arguments.push_back("stopping-folder=" + options.stoppingFolder->string());
    }
    arguments.push_back("key-fd=" + std::to_string(KeyFd));
    arguments.push_back("report-fd=" + std::to_string(ReportFd));
}

std::vector<std::string> NbdkitArguments(const ServerPrograms& programs, const std::vector<ServedContainer>& containers,
                                         const ServeOptions& options, const std::string& socket,
                                         const std::filesystem::path& pidFile)
{
    std::vector<std::string> arguments = {programs.nbdkit.string()};
    AddServerOptions(arguments, options, pidFile);
    AddFilters(arguments, options.caps, programs.plugin);
    AddPluginParameters(arguments, containers, options, socket, pidFile);
    return arguments;
}

// The read end of a pipe that holds every key whole, one hex line per
// container, before nbdkit starts.
FileDescriptor KeyPipe(const std::vector<ServedContainer>& containers)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw ClientError(ClientFault::Io, std::string("no pipe: ") + std::strerror(errno));
    }
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    for (const ServedContainer& served : containers) {
        const SecretBytes& key = served.container->key;
        std::string line(2 * key.Size() + 1, '\n');
        WriteHex(key.Data(), key.Size(), line.data());
        [[maybe_unused]] ssize_t written = ::write(writeEnd.Get(), line.data(), line.size());
        OPENSSL_cleanse(line.data(), line.size());
    }
    return readEnd;
}

// The file the plugin writes its report lines to, and this process reads
// them from: the one named, or else one that has no name once both are
// open.
struct ReportFile {
    FileDescriptor writeEnd;
    FileDescriptor readEnd;
};

ReportFile OpenReportFile(const std::optional<std::filesystem::path>& named)
{
    std::filesystem::path path = named.value_or(std::filesystem::temp_directory_path() / "korvane-report-XXXXXX");
    ReportFile report;
    if (named) {
        report.writeEnd = FileDescriptor(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    } else {
        std::string pattern = path.string();
        report.writeEnd = FileDescriptor(::mkostemp(pattern.data(), O_CLOEXEC | O_APPEND));
        path = pattern;
    }
    if (report.writeEnd.Valid()) {
        report.readEnd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (!named) {
        ::unlink(path.c_str());
    }
    if (!report.writeEnd.Valid() || !report.readEnd.Valid()) {
        throw ClientError(ClientFault::Io, "cannot make the report file " + path.string());
    }
    return report;
}

// In the child: the key pipe, the report file and the container locks at
// the numbers nbdkit and the plugin expect, then nbdkit itself.
[[noreturn]] void RunNbdkit(std::vector<std::string> arguments, const std::vector<ServedContainer>& containers,
                            int keys, int report, const ServeOptions& options)
{
    if (options.detached) {
        ::setsid();
    }
    // Moved above the fixed numbers first, so that neither lands on the
    // other's number and both lose close-on-exec; the locks too, whose
    // copies stay open in nbdkit.
    for (const ServedContainer& served : containers) {
        if (served.lockDescriptor >= 0) {
            ::fcntl(served.lockDescriptor, F_DUPFD, 10);
        }
    }
    const int key = ::fcntl(keys, F_DUPFD, 10);
    const int reportCopy = ::fcntl(report, F_DUPFD, 10);
    ::dup2(key, KeyFd);
    ::dup2(reportCopy, ReportFd);
    int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, STDIN_FILENO);
    if (options.logFile) {
        int log = ::open(options.logFile->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
    }
#ifdef KORVANE_NBDKIT_PRELOAD
    // A sanitizer build's plugin needs its runtime loaded first.
    ::setenv("LD_PRELOAD", KORVANE_NBDKIT_PRELOAD, 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
#endif
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "korvane: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
}

// nbdkit's process; this process keeps neither the key pipe nor the report
// file's writing end.
pid_t StartNbdkit(const std::vector<std::string>& arguments, const std::vector<ServedContainer>& containers,
                  FileDescriptor keys, FileDescriptor report, const ServeOptions& options)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        RunNbdkit(arguments, containers, keys.Get(), report.Get(), options);
    }
    if (pid < 0) {
        throw ClientError(ClientFault::Io, std::string("cannot start nbdkit: ") + std::strerror(errno));
    }
    return pid;
}

} // namespace

uint64_t ClientCaps::LargestRequest() const
{
    constexpr uint64_t Sector = 512;
    const uint64_t share = bytesInFlight / std::max(1u, threadsPerConnection);
    return std::clamp<uint64_t>(share & ~(Sector - 1), Sector, LargestPluginRequest);
}

std::optional<std::filesystem::path> FindProgram(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH stands for the working directory, as it does for a shell.
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

NbdServer::NbdServer(const std::vector<ServedContainer>& containers, const ServeOptions& options)
    : detached_(options.detached), socket_(options.socket ? std::filesystem::absolute(*options.socket).string() : ""),
      tcpPort_(options.tcpPort), tlsPsk_(options.tlsPsk)
{
    if (tcpPort_ && !tlsPsk_) {
        throw ClientError(ClientFault::Usage, "a TCP export needs a TLS pre-shared key");
    }
    const ServerPrograms programs = FindServerPrograms(options.clientImage);
    if (options.socket) {
        CheckSocketDirectory(*options.socket);
        ClearStaleSocket(*options.socket);
    }
    // A server in the foreground ends with this process; a detached one
    // is left to nbdkit's own daemon, which tells its pid in a file beside
    // the report.
    if (detached_) {
        pidFile_ = options.pidFile.value_or(
            options.reportFile.value_or(std::filesystem::temp_directory_path() / "korvane").string() + ".pid");
        std::filesystem::remove(pidFile_);
    }
    std::vector<std::string> arguments = NbdkitArguments(programs, containers, options, socket_, pidFile_);
    FileDescriptor keys = KeyPipe(containers);
    ReportFile report = OpenReportFile(options.reportFile);
    reportRead_ = std::move(report.readEnd);
    pid_ = child_ = StartNbdkit(arguments, containers, std::move(keys), std::move(report.writeEnd), options);
    ReadReport(true);
    if (detached_ && tlsPsk_) {
        // The daemon reads the keys anew at each handshake, for as long
        // as it runs, and removes the copy itself; until it serves, the
        // copy goes with this process.
        tlsPsk_->HandOver();
    }
    // nbdkit makes its socket open to all; the directory already keeps
    // others out, and the socket itself does too from here on.
    if (!socket_.empty()) {
        ::chmod(socket_.c_str(), 0600);
    }
}

NbdServer::~NbdServer()
{
    if (pid_ > 0) {
        Stop();
    }
}

void NbdServer::ReadReport(bool untilReady)
{
    while (true) {
        char buffer[4096];
        ssize_t got = ::read(reportRead_.Get(), buffer, sizeof buffer);
        if (got > 0) {
            pending_.append(buffer, static_cast<size_t>(got));
            if (TakeReportLines(untilReady)) {
                return;
            }
            continue;
        }
        if (!untilReady) {
            return;
        }
        CheckStillStarting();
        std::this_thread::sleep_for(PollInterval);
    }
}

bool NbdServer::TakeReportLines(bool untilReady)
{
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        lines_.push_back(line);
        if (untilReady && TakeStartLine(line)) {
            return true;
        }
    }
    return false;
}

bool NbdServer::TakeStartLine(const std::string& line)
{
    if (line == "ready") {
        if (detached_) {
            WaitForDaemon();
        }
        return true;
    }
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "export") {
        exports_.push_back(ExportOf(words));
    } else if (word == "failed") {
        int fault = 0;
        words >> fault;
        std::string message;
        std::getline(words >> std::ws, message);
        int status = 0;
        if (child_ > 0) {
            ::waitpid(child_, &status, 0);
        }
        child_ = pid_ = -1;
        throw ClientError(static_cast<ClientFault>(fault), message);
    }
    return false;
}

ServedExport NbdServer::ExportOf(std::istringstream& words) const
{
    ServedExport served{};
    std::string slot, size, access;
    words >> slot >> served.slots >> size >> served.size >> access;
    std::getline(words >> std::ws, served.name);
    served.firstSlot = static_cast<unsigned>(std::stoul(served.slots));
    served.readOnly = access == "read-only";
    served.uri = tcpPort_ ? "nbds://" + UriText(tlsPsk_->User()) + "@127.0.0.1:" + std::to_string(*tcpPort_) + "/" +
                                UriText(served.name) + "?tls-psk-file=" + UriText(tlsPsk_->Path().string())
                          : "nbd+unix:///" + UriText(served.name) + "?socket=" + UriText(socket_);
    return served;
}

void NbdServer::CheckStillStarting()
{
    int status = 0;
    if (child_ > 0 && ::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        if (!detached_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            pid_ = -1;
            throw ClientError(ClientFault::Io, DescribeWait(status) + " before it served the disks");
        }
    }
    if (detached_ && child_ < 0) {
        std::ifstream pid(pidFile_);
        pid >> pid_;
        if (pid && !ProcessAlive(pid_)) {
            pid_ = -1;
            throw ClientError(ClientFault::Io, "nbdkit ended before it served the disks");
        }
    }
}

// Call this only after the process has ended, so that the last read of the report meets no writer
// still at work. Clearing pid_ first keeps the destructor from stopping the server again.
NbdServer::Outcome NbdServer::Finish(int waitStatus)
{
    pid_ = -1;
    if (!socket_.empty()) {
        ::unlink(socket_.c_str());
    }
    ReadReport(false);
    Outcome outcome{false, {}, DescribeWait(waitStatus)};
    bool stopped = false;
    for (const std::string& line : lines_) {
        if (line == "stopped") {
            stopped = true;
        } else if (line.rfind("finding ", 0) == 0) {
            // "finding " is 8 characters long, so "finding disk busy" is kept as "disk busy".
            outcome.findings.push_back(line.substr(8));
        }
    }
    // Exit status 0 alone is not enough: without the "stopped" line the plugin has not said that
    // its disks were stopped. For a detached server the status passed in is 0, so the report alone
    // decides.
    outcome.clean = stopped && outcome.findings.empty() && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    return outcome;
}

// Needs pid_ above zero, because kill takes -1 as every process it may signal.
NbdServer::Outcome NbdServer::Stop()
{
    int status = 0;
    ::kill(pid_, SIGTERM);
    if (detached_) {
        // Not a child of ours: its end is seen, its status is not.
        while (ProcessAlive(pid_)) {
            std::this_thread::sleep_for(PollInterval);
        }
        return Finish(0);
    }
#ifdef KORVANE_NBDKIT_PRELOAD
    if (tlsPsk_) {
        return Finish(AwaitTlsExit());
    }
#endif
    // A signal handler can break off the wait; leaving then would report status 0 for a process
    // that still runs.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return Finish(status);
}

#ifdef KORVANE_NBDKIT_PRELOAD
// With a sanitizer runtime preloaded, nbdkit can hang in its TLS library's
// exit-time destructor after a TLS session, when the plugin has already
// stopped every disk. Its exit is then forced and counted as clean.
int NbdServer::AwaitTlsExit()
{
    constexpr auto Grace = std::chrono::seconds(3);
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    while (true) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            return status;
        }
        ReadReport(false);
        // The grace time runs from the first sight of "stopped", not from SIGTERM, so a slow
        // unmount is not cut short.
        if (!stoppedAt && std::find(lines_.begin(), lines_.end(), "stopped") != lines_.end()) {
            stoppedAt = std::chrono::steady_clock::now();
        }
        if (stoppedAt && std::chrono::steady_clock::now() - *stoppedAt > Grace) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            return 0;
        }
        std::this_thread::sleep_for(PollInterval);
    }
}
#endif

void NbdServer::WaitForDaemon()
{
    // nbdkit's first process ends once it has forked the daemon.
    if (child_ > 0) {
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }
    // The daemon writes its pid once it serves; the report may come first.
    while (true) {
        // Opened anew on each turn, because the file may not exist yet and a stream that has
        // failed stays failed.
        std::ifstream pid(pidFile_);
        if (pid >> pid_) {
            return;
        }
        std::this_thread::sleep_for(PollInterval);
    }
}

// For a server in the foreground: waitpid does not report a daemon that is no child of this
// process, so for one the loop would end only through `interrupted`.
NbdServer::Outcome NbdServer::Wait(volatile sig_atomic_t& interrupted)
{
    while (!interrupted) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            return Finish(status);
        }
        std::this_thread::sleep_for(PollInterval);
    }
    return Stop();
}
