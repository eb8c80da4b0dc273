// korvane status: what korvane serve exports and korvane mount has mounted
// now, each with its container, address or directory, processes and state.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/json_output.h"
#include "client/serving/mount_state.h"
#include "client/serving/mount_teardown.h"
#include "client/serving/serve_record.h"

namespace {

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "status",
        "",
        "Lists the exports of every running korvane serve of this user (container, URI, processes) and every "
        "directory korvane mount has mounted (container, directory, loop device, processes), each with its state: "
        "\"serving\", \"stopping\" (asked to stop, and still holding its containers), \"mounted\", or \"broken\" with "
        "what "
        "is missing, which korvane umount DIR takes down.\n",
        {{"--json", 0, nullptr, "one JSON object with the arrays \"served\" and \"mounted\""}},
        {},
        {{0}, {2}},
    };
    return spec;
}

// Refers to the caller's state instead of copying it, so a view must not outlive the MountState it
// was made from.
struct MountView {
    const MountState& state;
    std::string condition;
    std::vector<std::string> missing;
};

// Builds the view by collecting everything that is absent, and derives the condition from that
// list, so "broken" always comes with at least one reason. The printers rely on this: text output
// tests the list, JSON output prints the condition.
MountView View(const MountState& state)
{
    MountView view{state, "mounted", {}};
    const MountHealth health = CheckMount(state);
    if (!health.fileSystem) {
        view.missing.push_back("the file system is not mounted");
    }
    if (!health.fuse) {
        view.missing.push_back("nbdfuse has ended");
    }
    if (!health.server) {
        view.missing.push_back("the NBD server has ended");
    }
    // An unfinished mount goes to the front of the list, as it explains the missing parts after
    // it. For example, a mount that stopped early and has no file system lists the interrupted
    // step first, then the file system.
    if (state.step != "mounted") {
        view.missing.insert(view.missing.begin(), "the mount stopped while " + state.step);
    }
    if (!view.missing.empty()) {
        view.condition = "broken";
    }
    return view;
}

// A pid that is zero or negative means there is no process to name, and becomes null in the JSON.
// Both branches build a JsonDocument because the conditional operator needs one common type.
JsonDocument Process(const ProcessIdentity& process)
{
    return process.pid > 0 ? JsonDocument(process.pid) : JsonDocument(nullptr);
}

void PrintJson(const std::vector<ServeRecord>& served, const std::vector<MountState>& mounts, std::ostream& out)
{
    JsonDocument document = {{"served", JsonDocument::array()}, {"mounted", JsonDocument::array()}};
    for (const ServeRecord& record : served) {
        for (const ServeRecord::Export& exported : record.exports) {
            document["served"].push_back({{"container", exported.container},
                                          {"uri", exported.uri},
                                          {"read_only", exported.readOnly},
                                          {"serve_pid", Process(record.serve)},
                                          {"nbdkit_pid", Process(record.nbdkit)},
                                          {"state", record.State()}});
        }
    }
    for (const MountState& state : mounts) {
        const MountView view = View(state);
        document["mounted"].push_back({{"container", state.container},
                                       {"directory", state.directory.string()},
                                       {"loop_device", state.loopDevice},
                                       {"nbdkit_pid", Process(state.server)},
                                       {"nbdfuse_pid", Process(state.fuse)},
                                       {"state", view.condition},
                                       {"missing", view.missing}});
    }
    WriteJson(out, document);
}

void PrintText(const std::vector<ServeRecord>& served, const std::vector<MountState>& mounts, std::ostream& out)
{
    if (served.empty() && mounts.empty()) {
        out << "nothing is served or mounted\n";
    }
    for (const ServeRecord& record : served) {
        const std::string state = record.State();
        for (const ServeRecord::Export& exported : record.exports) {
            out << state << (state == "broken" ? "  " : " ") << exported.container << " at " << exported.uri
                << (exported.readOnly ? " (read-only)" : "") << "\n"
                << "        korvane serve pid " << record.serve.pid << ", nbdkit pid " << record.nbdkit.pid
                << (state == "broken" ? " (ended)" : "") << "\n";
        }
    }
    for (const MountState& state : mounts) {
        const MountView view = View(state);
        out << (view.missing.empty() ? "mounted " : "broken  ") << state.container << " on " << state.directory.string()
            << (state.loopDevice.empty() ? "" : " through " + state.loopDevice) << "\n"
            << "        nbdkit pid " << state.server.pid << ", nbdfuse pid " << state.fuse.pid << "\n";
        for (const std::string& missing : view.missing) {
            out << "        " << missing << "\n";
        }
        if (!view.missing.empty()) {
            out << "        korvane umount " << state.directory.string() << " takes down what is left\n";
        }
    }
}

int RunStatus(const OptionList& options, CommandStreams& streams)
{
    if (!options.operands.empty()) {
        throw ClientError(ClientFault::Usage, "korvane status takes no operands (korvane status --help)");
    }
    const std::vector<ServeRecord> served = ServeRecord::Running();
    const std::vector<MountState> mounts = MountState::All();
    if (options.Has("--json")) {
        PrintJson(served, mounts, streams.Out);
    } else {
        PrintText(served, mounts, streams.Out);
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "list what is served and mounted, and in what state", RunStatus});

} // namespace
