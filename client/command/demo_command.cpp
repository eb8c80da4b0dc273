// korvane demo: boots the emulated kernel, loads the driver and shows what
// the driver made of it.
#include <iostream>
#include <string>

#include "client/command/command.h"
#include "driver/core/device_base.h"
#include "driver/core/driver_globals.h"
#include "driver/core/driver_root.h"
#include "nt/machine.h"

namespace {

const char* const MajorNames[] = {
    "IRP_MJ_CREATE", "IRP_MJ_CREATE_NAMED_PIPE", "IRP_MJ_CLOSE", "IRP_MJ_READ", "IRP_MJ_WRITE",
    "IRP_MJ_QUERY_INFORMATION", "IRP_MJ_SET_INFORMATION", "IRP_MJ_QUERY_EA", "IRP_MJ_SET_EA",
    "IRP_MJ_FLUSH_BUFFERS", "IRP_MJ_QUERY_VOLUME_INFORMATION", "IRP_MJ_SET_VOLUME_INFORMATION",
    "IRP_MJ_DIRECTORY_CONTROL", "IRP_MJ_FILE_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CONTROL",
    "IRP_MJ_INTERNAL_DEVICE_CONTROL", "IRP_MJ_SHUTDOWN", "IRP_MJ_LOCK_CONTROL", "IRP_MJ_CLEANUP",
    "IRP_MJ_CREATE_MAILSLOT", "IRP_MJ_QUERY_SECURITY", "IRP_MJ_SET_SECURITY", "IRP_MJ_POWER",
    "IRP_MJ_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CHANGE", "IRP_MJ_QUERY_QUOTA", "IRP_MJ_SET_QUOTA", "IRP_MJ_PNP"};

int RunDemo(const std::vector<std::string>& arguments, CommandStreams& streams)
{
    if (!arguments.empty()) {
        streams.Err << "usage: korvane demo\n"
                       "Boots the emulated kernel, loads the driver and lists what it created.\n";
        return arguments.size() == 1 && arguments[0] == "--help" ? ExitSuccess : ExitRefused;
    }
    nt::Machine machine;
    NTSTATUS status = machine.LoadDriver(u"Korvane", {DriverEntry, &Globals, sizeof Globals});
    if (!NT_SUCCESS(status)) {
        streams.Err << "korvane demo: the driver did not load (status 0x" << std::hex << static_cast<ULONG>(status)
                    << ")\n";
        return ExitFailure;
    }
    streams.Out << "driver loaded; objects in the namespace:\n";
    for (const std::string& line : machine.DescribeNamespace()) {
        if (line.find("Korvane") != std::string::npos) {
            streams.Out << "  " << line << "\n";
        }
    }
    streams.Out << "major function entries:\n";
    PDRIVER_OBJECT driver = machine.Driver();
    for (int code = 0; code <= IRP_MJ_MAXIMUM_FUNCTION; ++code) {
        bool dispatch = driver->MajorFunction[code] == &DispatchEntry;
        streams.Out << "  " << MajorNames[code] << " -> " << (dispatch ? "DispatchEntry" : "another routine") << "\n";
    }
    streams.Out << "unload routine: " << (driver->DriverUnload == nullptr ? "none (cannot be unloaded)" : "present")
                << "\n";
    machine.CheckQuiescent();
    for (const std::string& violation : machine.GetVerifier().Violations()) {
        streams.Err << "verifier: " << violation << "\n";
    }
    return machine.GetVerifier().Violations().empty() ? ExitSuccess : ExitFailure;
}

const CommandRegistration registration({"demo", "boot the emulated kernel with the driver and show it", RunDemo});

} // namespace
