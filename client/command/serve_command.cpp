// korvane serve: exports container disks over NBD, each mounted by the
// driver in an emulated machine, until SIGINT or SIGTERM.
#include <csignal>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "client/command/command.h"
#include "client/command/command_failure.h"
#include "client/command/command_help.h"
#include "client/command/option_list.h"
#include "client/command/serve_record.h"
#include "client/command/served_containers.h"
#include "client/container/size_text.h"
#include "client/nbd/nbd_server.h"

namespace {

constexpr const char* Usage =
    "usage: korvane serve CONTAINER... (--socket PATH | --tcp PORT --tls-psk FILE)\n"
    "                     [--read-only]\n"
    "                     [--slots-per-disk N] [secret option] [--client-image IMAGE]\n"
    "\n"
    "Boots the emulated machine with the driver, has a signed client process mount\n"
    "each CONTAINER through the control device, and serves each mounted disk over\n"
    "NBD (nbdkit with the korvane plugin), one export per container named after its\n"
    "file. Every read, write and flush goes through the driver's disk device.\n"
    "A container is exported read-only when --read-only is given or its file has\n"
    "no write permission. SIGINT or SIGTERM stops the server: every disk is\n"
    "unmounted, and everything clients wrote and flushed is in its container.\n"
    "\n"
    "  --socket PATH         listen on the Unix socket PATH, in a directory only you\n"
    "                        can enter\n"
    "  --tcp PORT            listen on TCP port PORT of the loopback address only;\n"
    "                        clients must hold the key of --tls-psk\n"
    "  --tls-psk FILE        the TLS pre-shared key file (\"user:hex key\" lines,\n"
    "                        readable by you alone); made with a new key when FILE\n"
    "                        does not exist\n"
    "  --read-only           export every container read-only\n"
    "  --slots-per-disk N    mount each container on N of the driver's ten slots, so\n"
    "                        that N connections are served at once, each by its\n"
    "                        slot's worker (default: 4, fewer when the containers\n"
    "                        would need more than ten slots)\n"
    "  --client-image IMAGE  the signed image the client process runs as (default:\n"
    "                        korvane-client.exe, installed with the command)\n"
    "%SECRET%"
    "  (all containers that need a secret share the one given)\n"
    "\n";

// How each client tool is given the pre-shared key.
void DescribeTlsClients(const TlsPskFile& psk, uint16_t port, const ServedExport& served, std::ostream& out)
{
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

volatile sig_atomic_t interrupted = 0;

void Interrupt(int)
{
    interrupted = 1;
}

int RunServe(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    try {
        std::set<std::string> valued = {"--socket", "--tcp", "--tls-psk", "--client-image", "--slots-per-disk"};
        valued.insert(SecretOptionNames.begin(), SecretOptionNames.end());
        OptionList options = OptionList::Parse(arguments, valued, {"--read-only"});
        if (options.help) {
            streams.Out << HelpText(Usage) << ExitStatusHelp;
            return ExitSuccess;
        }
        if (options.operands.empty()) {
            throw ContainerError(ContainerFault::Usage, "give at least one container (korvane serve --help)");
        }
        ServeOptions serve;
        if (options.Has("--socket") == options.Has("--tcp")) {
            throw ContainerError(ContainerFault::Usage, "give --socket PATH or --tcp PORT");
        }
        if (options.Has("--socket")) {
            serve.socket = options.values["--socket"];
        } else {
            const uint32_t port = options.Number("--tcp", 0);
            if (port == 0 || port > 65535) {
                throw ContainerError(ContainerFault::Usage, "--tcp needs a port from 1 to 65535");
            }
            serve.tcpPort = static_cast<uint16_t>(port);
            if (!options.Has("--tls-psk")) {
                throw ContainerError(ContainerFault::Usage,
                                     "--tcp needs --tls-psk FILE: every local user could reach a plain TCP export");
            }
        }
        if (options.Has("--tls-psk") && !serve.tcpPort) {
            throw ContainerError(ContainerFault::Usage, "--tls-psk goes with --tcp");
        }
        serve.slotsPerDisk = options.Number("--slots-per-disk", DefaultSlotsPerDisk(options.operands.size()));
        if (options.Has("--slots-per-disk") &&
            (serve.slotsPerDisk < 1 || serve.slotsPerDisk * options.operands.size() > 10)) {
            throw ContainerError(ContainerFault::Usage, "--slots-per-disk: the driver has ten slots for all the disks");
        }
        serve.clientImage = options.values.count("--client-image") ? std::filesystem::path(options.values["--client-image"])
                                                                   : DefaultClientImage();
        UnlockedContainers containers =
            UnlockForServing(options.operands, options, options.flags.count("--read-only") > 0, "korvane serve");

        // Signals only set a flag; the server is stopped from this thread.
        struct sigaction action{};
        action.sa_handler = Interrupt;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);

        if (serve.tcpPort) {
            serve.tlsPsk = TlsPskFile::TakeOrMake(options.values["--tls-psk"]);
        }
        NbdServer server(containers.Served(), serve);
        containers.ForgetKeys();
        for (const ServedExport& served : server.Exports()) {
            streams.Out << "serving " << served.name << " (slots " << served.slots << ", "
                        << DescribeSize(served.size) << ", " << (served.readOnly ? "read-only" : "read-write")
                        << ") at " << served.uri << "\n";
        }
        if (serve.tlsPsk) {
            DescribeTlsClients(*serve.tlsPsk, *serve.tcpPort, server.Exports().front(), streams.Out);
        }
        ServeRecord record{IdentifyProcess(::getpid()), IdentifyProcess(server.Pid()), {}};
        for (size_t i = 0; i < server.Exports().size(); ++i) {
            const ServedExport& served = server.Exports()[i];
            record.exports.push_back(
                {std::filesystem::absolute(containers.containers[i]->path).string(), served.uri, served.readOnly});
        }
        if (!record.Save()) {
            streams.Err << "korvane serve: cannot record the server in " << ServeRecord::Folder().string()
                        << "; korvane status will not list it\n";
        }
        streams.Out << "ready; SIGINT or SIGTERM stops the server" << std::endl;
        const NbdServer::Outcome outcome = server.Wait(interrupted);
        record.Remove();
        for (const std::string& finding : outcome.findings) {
            streams.Err << "korvane serve: " << finding << "\n";
        }
        if (!outcome.clean) {
            streams.Err << "korvane serve: the server did not stop cleanly (" << outcome.exitDescription << ")\n";
            return ExitFailure;
        }
        streams.Out << "stopped: every disk unmounted and its container closed" << std::endl;
        return ExitSuccess;
    } catch (const ContainerError& error) {
        return ReportFailure("serve", error, streams.Err);
    }
}

const CommandRegistration registration({"serve", "export container disks over NBD through the driver", RunServe});

} // namespace
