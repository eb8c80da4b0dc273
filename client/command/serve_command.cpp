// korvane serve: exports container disks over NBD, each mounted by the
// driver in an emulated machine, until SIGINT or SIGTERM, until a command
// given with --run ends, or in the background.
#include <csignal>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "client/cli/command.h"
#include "client/cli/secret_options.h"
#include "client/container/size_text.h"
#include "client/export/export_connection.h"
#include "client/nbd/nbd_server.h"
#include "client/serving/serve_record.h"
#include "client/serving/serve_run.h"
#include "client/serving/served_containers.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "serve",
        "CONTAINER...",
        "Boots the emulated machine with the driver, has a signed client process mount each CONTAINER through the "
        "control device, and serves each mounted disk over NBD (nbdkit with the korvane plugin), one export per "
        "container named after its file. Every read, write and flush goes through the driver's disk device. A "
        "container is exported read-only when --read-only is given or its file has no write permission. SIGINT or "
        "SIGTERM stops the server: every disk is unmounted, and everything clients wrote and flushed is in its "
        "container. All containers that need a secret share the one given.\n"
        "\n"
        "With --run the server stops when COMMAND ends, and korvane serve exits with COMMAND's status (128 plus "
        "the signal's number when a signal ended it).\n",
        Joined({{"--socket", 0, "PATH",
                 "listen on the Unix socket PATH, in a directory only you\ncan enter (with --run: a socket of its "
                 "own in a new\nprivate folder when neither this nor --tcp is given)"},
                {"--tcp", 0, "PORT",
                 "listen on TCP port PORT of the loopback address only;\nclients must hold the key of --tls-psk"},
                {"--tls-psk", 0, "FILE",
                 "the TLS pre-shared key file (\"user:hex key\" lines,\nreadable by you alone); made with a new key "
                 "when FILE\ndoes not exist"},
                {"--run", 0, "COMMAND",
                 "run COMMAND through sh once the export accepts\nconnections, with $uri set to the first export's "
                 "URI\nand $unixsocket to its socket; stop when it ends"},
                {"--background", 0, nullptr,
                 "return once the export accepts connections, leaving\nthe server running; prints the URI and the "
                 "PID file"},
                {"--pid-file", 0, "FILE",
                 "with --background: where the server's pid goes\n(default: the socket's path and .pid, or\n"
                 "korvane-serve-PORT.pid here with --tcp)"},
                {"--read-only", 0, nullptr, "export every container read-only"},
                {"--slots-per-disk", 0, "N",
                 "mount each container on N of the driver's ten slots, so\nthat N connections are served at once, "
                 "each by its\nslot's worker (default: one per processor this process\nmay run on, fewer when the "
                 "containers would need\nmore than ten slots)"},
                {"--max-connections", 0, "N", "take at most N clients at once; later ones are refused\n(default: 16)"},
                {"--threads-per-connection", 0, "N",
                 "serve at most N requests of one client at once; the\nrest wait (default: 1; with more, nbdkit "
                 "1.32 ends\nwhen a client closes with replies pending)"},
                {"--max-in-flight", 0, "SIZE",
                 "the most bytes one client's requests hold in the server\nat once; it is told the largest request "
                 "that keeps\nits threads within it, and a larger one is refused\n(default: 64M)"},
                ClientImageOption,
                {"--verbose", 'v', nullptr, "show nbdkit's debug messages on the error stream"}},
               SecretOptions(false)),
        {{{"--socket", "--tcp"}}, {{"--run", "--background"}}, SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}},
    };
    return spec;
}

// How each client tool is given the pre-shared key.
void DescribeTlsClients(const TlsPskFile& psk, uint16_t port, const ServedExport& served, std::ostream& out)
{
    // qemu is given the folder that holds the key file, not the file itself, hence the parent path
    // for dir=.
    const std::filesystem::path folder = psk.Path().parent_path();
    if (psk.Made()) {
        out << "made the TLS key file " << psk.Path().string() << " (mode 0600)\n";
    }
    out << "clients need the TLS key " << psk.Path().string() << " as user " << psk.User() << ":\n"
        << "  nbdinfo '" << served.uri << "'\n"
        << "  nbdcopy '" << served.uri << "' COPY.img\n"
        << "  qemu-img info --object tls-creds-psk,id=tls0,endpoint=client,dir=" << folder.string()
        << ",username=" << psk.User() << " --image-opts driver=nbd,host=127.0.0.1,port=" << port
        << ",export=" << served.name << ",tls-creds=tls0\n";
    if (psk.Path().filename() != "keys.psk") {
        out << "  (qemu reads the key from keys.psk in dir=: link or copy the file there)\n";
    }
}

// Beyond these a server would hold thousands of threads for idle clients.
constexpr uint32_t MostConnections = 1024;
constexpr uint32_t MostThreadsPerConnection = ExportConnection::MostLanes;

// This is the type the language lets a signal handler write. It is set once and never cleared, and
// goes to Wait and RunBesideServer as an argument.
volatile sig_atomic_t interrupted = 0;

void Interrupt(int)
{
    interrupted = 1;
}

ClientCaps CapsFrom(const OptionList& options)
{
    ClientCaps caps;
    caps.connections = options.Number("--max-connections", caps.connections);
    caps.threadsPerConnection = options.Number("--threads-per-connection", caps.threadsPerConnection);
    caps.bytesInFlight = options.Size("--max-in-flight", caps.bytesInFlight);
    if (caps.connections < 1 || caps.connections > MostConnections) {
        throw ClientError(ClientFault::Usage,
                          "--max-connections takes 1 to " + std::to_string(MostConnections) + " clients");
    }
    if (caps.threadsPerConnection < 1 || caps.threadsPerConnection > MostThreadsPerConnection) {
        throw ClientError(ClientFault::Usage, "--threads-per-connection takes 1 to " +
                                                  std::to_string(MostThreadsPerConnection) + " threads");
    }
    if (caps.bytesInFlight < 4096) {
        throw ClientError(ClientFault::Usage, "--max-in-flight needs at least 4096 bytes");
    }
    return caps;
}

ServeOptions ServeOptionsFrom(const OptionList& options)
{
    ServeOptions serve;
    if (const std::optional<std::string> socket = options.Value("--socket")) {
        serve.socket = *socket;
    } else if (options.Has("--tcp")) {
        const uint32_t port = options.Number("--tcp", 0);
        if (port == 0 || port > 65535) {
            throw ClientError(ClientFault::Usage, "--tcp needs a port from 1 to 65535");
        }
        serve.tcpPort = static_cast<uint16_t>(port);
        if (!options.Has("--tls-psk")) {
            throw ClientError(ClientFault::Usage,
                              "--tcp needs --tls-psk FILE: every local user could reach a plain TCP export");
        }
    } else if (!options.Has("--run")) {
        throw ClientError(ClientFault::Usage, "give --socket PATH or --tcp PORT");
    }
    if (options.Has("--tls-psk") && !serve.tcpPort) {
        throw ClientError(ClientFault::Usage, "--tls-psk goes with --tcp");
    }
    if (options.Has("--pid-file") && !options.Has("--background")) {
        throw ClientError(ClientFault::Usage, "--pid-file goes with --background");
    }
    serve.slotsPerDisk = options.Number("--slots-per-disk", DefaultSlotsPerDisk(options.operands.size()));
    if (options.Has("--slots-per-disk") &&
        (serve.slotsPerDisk < 1 || serve.slotsPerDisk * options.operands.size() > 10)) {
        throw ClientError(ClientFault::Usage, "--slots-per-disk: the driver has ten slots for all the disks");
    }
    serve.caps = CapsFrom(options);
    serve.stoppingFolder = ServeRecord::Folder();
    serve.clientImage = ClientImageFrom(options);
    serve.verbose = options.Has("--verbose");
    return serve;
}

// Picks the pid file by falling back from --pid-file to the socket's path and then to the port:
// /run/k/a.sock gives /run/k/a.sock.pid. Paths are made absolute so that the kill command printed
// later works from another directory.
std::filesystem::path PidFileFor(const OptionList& options, const ServeOptions& serve)
{
    if (const std::optional<std::string> file = options.Value("--pid-file")) {
        return std::filesystem::absolute(*file);
    }
    if (serve.socket) {
        return std::filesystem::absolute(*serve.socket + ".pid");
    }
    // The port is set here: --background excludes --run, so ServeOptionsFrom has insisted on
    // --socket or --tcp.
    return std::filesystem::absolute("korvane-serve-" + std::to_string(*serve.tcpPort) + ".pid");
}

void DescribeExports(const NbdServer& server, const ServeOptions& serve, std::ostream& out)
{
    for (const ServedExport& served : server.Exports()) {
        out << "serving " << served.name << " (slots " << served.slots << ", " << DescribeSize(served.size) << ", "
            << (served.readOnly ? "read-only" : "read-write") << ") at " << served.uri << "\n";
    }
    // The key is set only along with a TCP port, so the port can be dereferenced. The first export
    // serves as the example for all.
    if (serve.tlsPsk) {
        DescribeTlsClients(*serve.tlsPsk, *serve.tcpPort, server.Exports().front(), out);
    }
}

// What korvane status lists while the server runs; `owner` is the process
// whose end ends the record.
ServeRecord RecordOf(const NbdServer& server, const UnlockedContainers& containers, const ProcessIdentity& owner,
                     std::ostream& err)
{
    // The owner is this process in the foreground, where it stops the server and removes the
    // record, and the server itself in the background, where this process ends first.
    ServeRecord record{owner, IdentifyProcess(server.Pid()), {}};
    for (size_t i = 0; i < server.Exports().size(); ++i) {
        const ServedExport& served = server.Exports()[i];
        // Exports and containers are paired by index, so the server has to list its exports in the
        // order the containers were passed in.
        record.exports.push_back(
            {std::filesystem::absolute(containers.containers[i]->path).string(), served.uri, served.readOnly});
    }
    // A failed save is only reported, since the server is already running and can serve without
    // being listed.
    if (!record.Save()) {
        err << "korvane serve: cannot record the server in " << ServeRecord::Folder().string()
            << "; korvane status will not list it\n";
    }
    return record;
}

// Findings are printed even after a clean stop and do not change the status; `clean` alone decides
// it.
int ReportOutcome(const NbdServer::Outcome& outcome, std::ostream& err)
{
    for (const std::string& finding : outcome.findings) {
        err << "korvane serve: " << finding << "\n";
    }
    if (!outcome.clean) {
        err << "korvane serve: the server did not stop cleanly (" << outcome.exitDescription << ")\n";
        return ExitFailure;
    }
    return ExitSuccess;
}

// Starts a server that outlives this command. The steps depend on their order: the record and the
// locks need the pid, so the server comes first, and the locks must be handed over before this
// process ends. The addresses are printed last, when all of that is done.
int ServeInBackground(UnlockedContainers& containers, ServeOptions serve, const std::filesystem::path& pidFile,
                      CommandStreams& streams)
{
    serve.detached = true;
    serve.pidFile = pidFile;
    NbdServer server(containers.Served(), serve);
    containers.ForgetKeys();
    const pid_t pid = server.Pid();
    // The record is not removed here, because the server it describes goes on running after this
    // function returns.
    RecordOf(server, containers, IdentifyProcess(pid), streams.Err);
    containers.HandLocksTo(pid);
    // Must come before the return, where the NbdServer object is destroyed while its process has
    // to keep running.
    server.Release();
    DescribeExports(server, serve, streams.Out);
    streams.Out << "pid file " << pidFile.string() << " (pid " << pid << "); kill $(cat " << pidFile.string()
                << ") stops the server" << std::endl;
    return ExitSuccess;
}

int ServeWhileRunning(UnlockedContainers& containers, ServeOptions serve, const std::string& command,
                      CommandStreams& streams)
{
    const PrivateSocket ownSocket = serve.socket || serve.tcpPort ? PrivateSocket() : PrivateSocket::Make();
    if (!ownSocket.Path().empty()) {
        serve.socket = ownSocket.Path();
    }
    NbdServer server(containers.Served(), serve);
    containers.ForgetKeys();
    const ServeRecord record = RecordOf(server, containers, IdentifyProcess(::getpid()), streams.Err);
    const ServedExport& first = server.Exports().front();
    const std::string socket = serve.socket ? std::filesystem::absolute(*serve.socket).string() : "";
    const int status = RunBesideServer(command, first.uri, socket, server, interrupted);
    const int stopped = ReportOutcome(server.Stop(), streams.Err);
    record.Remove();
    return status == ExitSuccess ? stopped : status;
}

int RunServe(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.empty()) {
        throw ClientError(ClientFault::Usage, "give at least one container (korvane serve --help)");
    }
    ServeOptions serve = ServeOptionsFrom(options);
    UnlockedContainers containers = UnlockForServing(options.operands, options, options.Has("--read-only"),
                                                     "korvane serve");

    // Signals only set a flag; the server is stopped from this thread.
    struct sigaction action {};
    action.sa_handler = Interrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (serve.tcpPort) {
        serve.tlsPsk = TlsPskFile::TakeOrMake(*options.Value("--tls-psk"));
    }
    if (options.Has("--background")) {
        return ServeInBackground(containers, serve, PidFileFor(options, serve), streams);
    }
    if (const std::optional<std::string> command = options.Value("--run")) {
        return ServeWhileRunning(containers, serve, *command, streams);
    }
    NbdServer server(containers.Served(), serve);
    containers.ForgetKeys();
    DescribeExports(server, serve, streams.Out);
    const ServeRecord record = RecordOf(server, containers, IdentifyProcess(::getpid()), streams.Err);
    streams.Out << "ready; SIGINT or SIGTERM stops the server" << std::endl;
    const int status = ReportOutcome(server.Wait(interrupted), streams.Err);
    record.Remove();
    if (status == ExitSuccess) {
        streams.Out << "stopped: every disk unmounted and its container closed" << std::endl;
    }
    return status;
}

// Constructed during static initialization; nothing else here refers to it. Spec is passed
// uncalled because its table copies ClientImageOption from another file, which might not be
// initialized yet at that point.
const CommandRegistration registration({Spec, "export container disks over NBD through the driver", RunServe});

} // namespace
