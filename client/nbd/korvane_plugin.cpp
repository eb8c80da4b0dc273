// The nbdkit plugin: a thin adapter between nbdkit's callbacks and the
// export machine. The machine lives in the nbdkit process and boots after
// nbdkit has forked (its kernel runs threads, which a fork would lose);
// each NBD connection is an ExportConnection, and every NTSTATUS becomes
// an errno here and nowhere else.
#define NBDKIT_API_VERSION 2
#include <nbdkit-plugin.h>

#include "client/error/client_error.h"
#include "client/export/cpu_feature_names.h"
#include "client/export/export_connection.h"
#include "client/export/export_machine.h"
#include "client/export/status_errno.h"
#include "client/nbd/export_settings.h"
#include "client/nbd/program_files.h"
#include "client/nbd/stopping_mark.h"
#include "driver/processor/cpu_features.h"
#include "nt/status_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

// A connection's requests run at once, each on its own emulated thread and
// synchronous handle, spread over the slots that serve the disk; each
// slot's worker orders what reaches it.
#define THREAD_MODEL NBDKIT_THREAD_MODEL_PARALLEL

namespace {

ExportSettings settings;
std::vector<ExportMachine::Container> unlocked;
std::vector<std::string> exportNames;
std::unique_ptr<ExportMachine> machine;

constexpr uint32_t SectorSize = 512;
constexpr uint32_t PreferredBlock = 4096;

void Report(const std::string& line)
{
    if (settings.ReportFd()) {
        const std::string text = line + "\n";
        [[maybe_unused]] ssize_t written = ::write(*settings.ReportFd(), text.data(), text.size());
    }
}

ExportConnection& ConnectionOf(void* handle)
{
    return *static_cast<ExportConnection*>(handle);
}

// nbdkit hands a callback only the flags its declared capabilities allow;
// anything else is refused rather than silently dropped.
bool FlagsAllowed(uint32_t flags, uint32_t allowed, const char* what)
{
    if ((flags & ~allowed) == 0) {
        return true;
    }
    nbdkit_error("korvane: %s with unexpected flags 0x%x", what, flags & ~allowed);
    nbdkit_set_error(EINVAL);
    return false;
}

int Failed(NTSTATUS status, const char* what)
{
    nbdkit_error("korvane: %s failed: %s", what, nt::DescribeStatus(status).c_str());
    nbdkit_set_error(ErrnoForStatus(status));
    return -1;
}

int Config(const char* key, const char* value)
{
    std::string error;
    if (!settings.Accept(key, value, error)) {
        nbdkit_error("korvane: %s", error.c_str());
        return -1;
    }
    return 0;
}

int ConfigComplete()
{
    // Before any key arrives: no core dump of this process, and no other
    // process of the user may read its memory.
    if (::prctl(PR_SET_DUMPABLE, 0) != 0) {
        nbdkit_error("korvane: cannot keep the keys out of core dumps: %s", std::strerror(errno));
        return -1;
    }
    std::string error;
    if (!settings.Complete(error)) {
        nbdkit_error("korvane: %s", error.c_str());
        return -1;
    }
    if (const char* hidden = std::getenv(HiddenCpuFeaturesVariable)) {
        const std::optional<ULONG> features = ParseCpuFeatureNames(hidden);
        if (!features) {
            nbdkit_error("korvane: %s names an unknown feature: %s", HiddenCpuFeaturesVariable, hidden);
            return -1;
        }
        CpuHideFeatures(*features);
    }
    try {
        unlocked = settings.Unlock();
    } catch (const ClientError& failure) {
        Report("failed " + std::to_string(static_cast<int>(failure.Fault())) + " " + failure.what());
        nbdkit_error("korvane: %s", failure.what());
        return -1;
    }
    exportNames = settings.ExportNames();
    return 0;
}

int AfterFork()
{
    try {
        machine = std::make_unique<ExportMachine>(settings.ClientImage(), std::move(unlocked));
    } catch (const ClientError& failure) {
        Report("failed " + std::to_string(static_cast<int>(failure.Fault())) + " " + failure.what());
        nbdkit_error("korvane: %s", failure.what());
        return -1;
    }
    for (size_t i = 0; i < machine->Disks().size(); ++i) {
        const ExportedDisk& disk = machine->Disks()[i];
        // The name goes last: a file name may hold spaces.
        Report("export slots " + SlotList(disk.slots) + " size " + std::to_string(disk.header.diskSize) +
               (disk.readOnly ? " read-only " : " read-write ") + exportNames[i]);
    }
    settings.LeftFiles().Adopt();
    if (!settings.StoppingFolder().empty()) {
        MarkStoppingIn(settings.StoppingFolder());
    }
    Report("ready");
    return 0;
}

void Cleanup()
{
    if (!machine) {
        return;
    }
    for (const std::string& finding : machine->Stop()) {
        nbdkit_error("korvane: %s", finding.c_str());
        Report("finding " + finding);
    }
    machine.reset();
    settings.LeftFiles().Remove();
    Report("stopped");
}

int ListExports(int, int, struct nbdkit_exports* exports)
{
    for (size_t i = 0; i < exportNames.size(); ++i) {
        const std::string description = "slots " + SlotList(machine->Disks()[i].slots) + " of the driver";
        if (nbdkit_add_export(exports, exportNames[i].c_str(), description.c_str()) == -1) {
            return -1;
        }
    }
    return 0;
}

const char* DefaultExport(int, int)
{
    return exportNames.front().c_str();
}

void* Open(int)
{
    const std::string name = nbdkit_export_name();
    size_t index = 0;
    while (index < exportNames.size() && exportNames[index] != name && !name.empty()) {
        ++index;
    }
    if (index == exportNames.size()) {
        nbdkit_error("korvane: no export is named \"%s\"", name.c_str());
        nbdkit_set_error(ENOENT);
        return nullptr;
    }
    std::unique_ptr<ExportConnection> connection;
    NTSTATUS status = ExportConnection::Open(*machine, index, &connection);
    if (!NT_SUCCESS(status)) {
        Failed(status, "opening the disk device");
        return nullptr;
    }
    return connection.release();
}

void Close(void* handle)
{
    delete &ConnectionOf(handle);
}

const ExportedDisk& DiskOf(void* handle)
{
    return machine->Disks()[ConnectionOf(handle).Disk()];
}

int64_t GetSize(void* handle)
{
    return static_cast<int64_t>(DiskOf(handle).header.diskSize);
}

int BlockSize(void*, uint32_t* minimum, uint32_t* preferred, uint32_t* maximum)
{
    *minimum = SectorSize;
    *preferred = PreferredBlock;
    *maximum = LargestPluginRequest;
    return 0;
}

int CanWrite(void* handle)
{
    return DiskOf(handle).readOnly ? 0 : 1;
}

int Yes(void*)
{
    return 1;
}

int No(void*)
{
    return 0;
}

// Forced unit access is a write (or zero, or trim) then a flush.
int FuaByFlushing(void*)
{
    return NBDKIT_FUA_EMULATE;
}

// The disk has no cache of its own to fill: nbdkit reads the range and
// drops it, which warms the host's cache of the container file.
int CacheByReading(void*)
{
    return NBDKIT_CACHE_EMULATE;
}

int Pread(void* handle, void* buffer, uint32_t count, uint64_t offset, uint32_t flags)
{
    if (!FlagsAllowed(flags, 0, "read")) {
        return -1;
    }
    NTSTATUS status = ConnectionOf(handle).Read(offset, buffer, count);
    return NT_SUCCESS(status) ? 0 : Failed(status, "reading the disk");
}

// Forced unit access is emulated, so a write comes without flags.
int Pwrite(void* handle, const void* buffer, uint32_t count, uint64_t offset, uint32_t flags)
{
    if (!FlagsAllowed(flags, 0, "write")) {
        return -1;
    }
    NTSTATUS status = ConnectionOf(handle).Write(offset, buffer, count);
    return NT_SUCCESS(status) ? 0 : Failed(status, "writing the disk");
}

// Zeroing writes enciphered zeros, so it is never faster than a write: a
// request for a fast zero is refused at once, as the protocol asks, and
// the client writes instead. A zero may always leave the sectors as they
// are, so its trim permission changes nothing.
int Zero(void* handle, uint32_t count, uint64_t offset, uint32_t flags)
{
    if (!FlagsAllowed(flags, NBDKIT_FLAG_MAY_TRIM | NBDKIT_FLAG_FAST_ZERO, "zero")) {
        return -1;
    }
    if ((flags & NBDKIT_FLAG_FAST_ZERO) != 0) {
        nbdkit_set_error(ENOTSUP);
        return -1;
    }
    static const std::vector<uint8_t> zeros(1 << 20);
    while (count > 0) {
        const uint32_t length = std::min<uint32_t>(count, static_cast<uint32_t>(zeros.size()));
        NTSTATUS status = ConnectionOf(handle).Write(offset, zeros.data(), length);
        if (!NT_SUCCESS(status)) {
            return Failed(status, "zeroing the disk");
        }
        offset += length;
        count -= length;
    }
    return 0;
}

// A trim is advice: the sectors keep what they hold. Punching holes in
// the container would show the host which parts of the disk are unused.
int Trim(void*, uint32_t, uint64_t, uint32_t flags)
{
    return FlagsAllowed(flags, 0, "trim") ? 0 : -1;
}

int Flush(void* handle, uint32_t flags)
{
    if (!FlagsAllowed(flags, 0, "flush")) {
        return -1;
    }
    NTSTATUS status = ConnectionOf(handle).Flush();
    return NT_SUCCESS(status) ? 0 : Failed(status, "flushing the disk");
}

// Every callback and capability, in the record's own order. What is not
// named stays null, which nbdkit reads as absent; the fields it owns are
// filled by NBDKIT_REGISTER_PLUGIN.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
struct nbdkit_plugin plugin = {
    .name = "korvane",
    .longname = "Korvane encrypted disks through the emulated driver",
    .version = "1",
    .description = "serves container disks mounted by the Korvane driver in an emulated NT kernel",
    .config = Config,
    .config_complete = ConfigComplete,
    .config_help = ExportSettingsHelp,
    .open = Open,
    .close = Close,
    .get_size = GetSize,
    .can_write = CanWrite,
    .can_flush = Yes,
    .is_rotational = No,
    .can_trim = CanWrite,
    .errno_is_preserved = 0,
    .can_zero = CanWrite,
    .can_fua = FuaByFlushing,
    .pread = Pread,
    .pwrite = Pwrite,
    .flush = Flush,
    .trim = Trim,
    .zero = Zero,
    .can_multi_conn = Yes,
    .can_extents = No,
    .can_cache = CacheByReading,
    .can_fast_zero = CanWrite,
    .after_fork = AfterFork,
    .list_exports = ListExports,
    .default_export = DefaultExport,
    .cleanup = Cleanup,
    .block_size = BlockSize,
};
#pragma GCC diagnostic pop

} // namespace

NBDKIT_REGISTER_PLUGIN(plugin)
