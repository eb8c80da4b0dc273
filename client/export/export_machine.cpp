#include "client/export/export_machine.h"

#include "client/error/client_error.h"
#include "client/export/client_image.h"
#include "client/library/disk_client.h"
#include "client/library/share_client.h"
#include "korvane_interface.h"
#include "nt/status_name.h"

#include <algorithm>
#include <atomic>
#include <map>

#include <openssl/crypto.h>

struct ExportMachine::Mounted {
    // Bound to the slot with unmount-on-close: closing it unmounts the disk.
    ShareClient share;
    ULONG slot = 0;
};

// The connection count only goes up; it serves to pick a starting slot, not to tell how many are
// open.
struct ExportMachine::DiskState {
    std::vector<std::unique_ptr<Mounted>> mounts;
    std::atomic<unsigned> connections{0};
};

std::string SlotList(const std::vector<ULONG>& slots)
{
    std::string text;
    for (ULONG slot : slots) {
        text += (text.empty() ? "" : ",") + std::to_string(slot);
    }
    return text;
}

namespace {

void Fail(ClientFault fault, const std::string& message)
{
    throw ClientError(fault, message);
}

std::string MountRefusal(NTSTATUS status, const std::filesystem::path& container)
{
    if (status == STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER) {
        return "the driver refused the client process (" + nt::DescribeStatus(status) +
               "): its image carries no signature the driver's key admits";
    }
    if (status == STATUS_UNSUCCESSFUL) {
        return "no slot mounted " + container.string() + " (" + nt::DescribeStatus(status) +
               "): every slot is busy, or the driver refused the container file or its header";
    }
    return "mounting " + container.string() + " failed: " + nt::DescribeStatus(status);
}

} // namespace

ExportMachine::ExportMachine(const std::filesystem::path& clientImage, std::vector<Container> containers)
    : machine_(std::make_unique<nt::Machine>())
{
    try {
        LoadDriver();
        const std::vector<std::u16string> backingPaths = MapVolumes(clientImage, containers);
        client_ = machine_->CreateProcess(u"\\Device\\HarddiskVolume1\\" + clientImage.filename().u16string(),
                                          nt::Token::StandardUser());
        for (size_t i = 0; i < containers.size(); ++i) {
            MountDisk(i, containers[i], backingPaths[i]);
        }
    } catch (...) {
        Stop();
        throw;
    }
}

void ExportMachine::LoadDriver()
{
    const NTSTATUS status = machine_->LoadDriver(u"Korvane",
                                                 {DriverEntry, KorvaneWritableData.Start, KorvaneWritableData.Size});
    if (!NT_SUCCESS(status)) {
        Fail(ClientFault::Io, "the driver did not load: " + nt::DescribeStatus(status));
    }
}

void ExportMachine::MapVolume(char16_t letter, const std::filesystem::path& directory)
{
    const NTSTATUS status = machine_->MountVolume(letter, directory);
    if (!NT_SUCCESS(status)) {
        Fail(ClientFault::Io, "cannot map " + directory.string() + " as a volume: " + nt::DescribeStatus(status));
    }
}

// Volume C: (\Device\HarddiskVolume1) holds the client image; each other
// directory of a container gets the next letter. Returns each container's
// path as the driver opens it, and records the disks.
std::vector<std::u16string> ExportMachine::MapVolumes(const std::filesystem::path& clientImage,
                                                      const std::vector<Container>& containers)
{
    const std::filesystem::path imageDirectory = std::filesystem::absolute(clientImage).parent_path();
    std::map<std::filesystem::path, char16_t> letters{{imageDirectory, u'C'}};
    MapVolume(u'C', imageDirectory);
    std::vector<std::u16string> backingPaths;
    for (const Container& container : containers) {
        const std::filesystem::path host = std::filesystem::absolute(container.unlocked.path);
        auto [place, added] = letters.emplace(host.parent_path(), static_cast<char16_t>(u'C' + letters.size()));
        if (added) {
            MapVolume(place->second, host.parent_path());
        }
        backingPaths.push_back(u"\\??\\" + std::u16string(1, place->second) + u":\\" + host.filename().u16string());
        disks_.push_back({host, container.unlocked.header, container.readOnly, {}});
    }
    return backingPaths;
}

// Fills `request` with the mount record of a container, in place so that
// the key is in no copy of it; the key is wiped from everything else.
void ExportMachine::FillMountRecord(const Container& container, const std::u16string& backingPath,
                                    const std::filesystem::path& hostPath, MountRequest& request)
{
    const UnlockedContainer& unlocked = container.unlocked;
    MountOptions options;
    options.backingPath = backingPath;
    options.readOnly = container.readOnly;
    options.diskSize = unlocked.header.diskSize;
    options.dataOffset = unlocked.header.dataOffset;
    // The driver checks the magic of the copy the client read, which is the
    // second one when the first is damaged.
    options.headerOffset = unlocked.header.copy == HeaderCopy::Second ? ContainerHeader::SecondCopyOffset : 0;
    options.cipherType = unlocked.header.cipherType;
    options.key.assign(unlocked.key.Data(), unlocked.key.Data() + unlocked.key.Size());
    options.unmountOnClose = true;
    std::string refusal;
    const bool built = BuildMountRequest(options, request, refusal);
    OPENSSL_cleanse(options.key.data(), options.key.size());
    if (!built) {
        OPENSSL_cleanse(&request, sizeof request);
        Fail(ClientFault::Usage, hostPath.string() + ": " + refusal);
    }
}

// Mounts the disk of `index` on as many slots as it asks for, each through
// a control device handle of its own that unmounts it when closed.
void ExportMachine::MountDisk(size_t index, const Container& container, const std::u16string& backingPath)
{
    states_.push_back(std::make_unique<DiskState>());
    ExportedDisk& disk = disks_[index];
    MountRequest request{};
    // The record holds the key: it is wiped however the mounts end.
    struct KeyWipe {
        MountRequest& record;
        ~KeyWipe() { OPENSSL_cleanse(record.Key, sizeof record.Key); }
    } const wipe{request};
    FillMountRecord(container, backingPath, disk.hostPath, request);
    NTSTATUS opened = STATUS_SUCCESS;
    NTSTATUS mountedStatus = STATUS_SUCCESS;
    for (unsigned n = 0; n < std::max(1u, container.slots) && NT_SUCCESS(mountedStatus); ++n) {
        auto mounted = std::make_unique<Mounted>();
        client_->Run([&] {
            opened = mounted->share.Open();
            mountedStatus = opened;
            if (NT_SUCCESS(opened)) {
                mountedStatus = mounted->share.Mount(request, &mounted->slot);
            }
            // Handles are closed by threads of their process, never while
            // the failure unwinds on a host thread.
            if (!NT_SUCCESS(mountedStatus)) {
                mounted->share.Close();
            }
        });
        if (NT_SUCCESS(mountedStatus)) {
            disk.slots.push_back(mounted->slot);
            states_[index]->mounts.push_back(std::move(mounted));
        }
    }
    if (!NT_SUCCESS(opened)) {
        Fail(ClientFault::Io, "cannot open the control device: " + nt::DescribeStatus(opened));
    }
    if (!NT_SUCCESS(mountedStatus)) {
        Fail(ClientFault::SlotRefused, MountRefusal(mountedStatus, disk.hostPath));
    }
}

ExportMachine::~ExportMachine()
{
    // The findings are lost on this path; a caller who wants them calls Stop first.
    Stop();
}

size_t ExportMachine::NextConnection(size_t index)
{
    // Returns the count before the increment: 0 for the first connection, 1 for the second, so
    // successive connections start on successive slots.
    return states_[index]->connections.fetch_add(1);
}

std::vector<std::string> ExportMachine::Stop()
{
    // Only the first call does the work and returns findings; the destructor's call after it does
    // nothing.
    if (stopped_) {
        return {};
    }
    stopped_ = true;
    std::vector<std::string> findings;
    if (client_) {
        client_->Run([&] {
            for (const std::unique_ptr<DiskState>& state : states_) {
                for (const std::unique_ptr<Mounted>& mounted : state->mounts) {
                    mounted->share.Close();
                    // The close unmounts; should it not have, the client
                    // unmounts the slot itself, so the container is never
                    // left in use.
                    DiskClient disk;
                    uint64_t length = 0;
                    // A slot that both opens and reports a length is taken to be still mounted.
                    if (NT_SUCCESS(disk.Open(mounted->slot)) && NT_SUCCESS(disk.Length(&length))) {
                        findings.push_back("closing the control handle left slot " + std::to_string(mounted->slot) +
                                           " mounted");
                        disk.Unmount();
                    }
                }
            }
        });
        // Comes after the closes, which have to run on a thread of this process.
        client_->End();
    }
    // The control handles were closed above on a client thread, before their owners are destroyed
    // on this one.
    states_.clear();
    if (machine_->Driver() != nullptr) {
        machine_->Shutdown();
        // The process object is released before the machine is checked for leftovers; the reset
        // after this block serves the path without a driver.
        client_.reset();
        machine_->CheckQuiescent();
    }
    client_.reset();
    // Read after the shutdown and the check, so that what those two turn up is included, and
    // before the machine is destroyed.
    for (const std::string& violation : machine_->GetVerifier().Violations()) {
        findings.push_back("verifier: " + violation);
    }
    machine_.reset();
    return findings;
}
