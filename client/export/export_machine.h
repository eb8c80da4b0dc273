// The machine behind the NBD export: an emulated kernel with the driver
// loaded, the directories of the containers (and of the signed client
// image) mapped as volumes, and a client process, admitted by its signed
// image, that has mounted each container through the control device.
// Every transfer runs as a thread of that process on the disk device, so
// it takes the driver's whole road: queue, worker, cipher, backing file.
#pragma once

#include "client/container/container_file.h"
#include "korvane_interface.h"
#include "nt/machine.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ExportConnection;

struct ExportedDisk {
    std::filesystem::path hostPath;
    ContainerHeader header;
    bool readOnly = false;
    // The slots that mounted it; connections take them in turn.
    std::vector<ULONG> slots;
};

// "0,1,2" for slots 0, 1 and 2.
std::string SlotList(const std::vector<ULONG>& slots);

class ExportMachine {
public:
    struct Container {
        UnlockedContainer unlocked;
        bool readOnly = false;
        // Each slot has one worker thread, so a disk mounted on several
        // slots (of the same file, shared for reading and writing) serves
        // that many connections at once.
        unsigned slots = 1;
    };

    // Boots the machine and mounts every container. Throws ClientError:
    // SlotRefused when the driver does not admit the client or no slot
    // takes a disk, Io when the machine cannot be set up. Keys are wiped
    // from the mount records once sent.
    ExportMachine(const std::filesystem::path& clientImage, std::vector<Container> containers);
    // Unmounts as Stop does when Stop was not called.
    ~ExportMachine();
    ExportMachine(const ExportMachine&) = delete;
    ExportMachine& operator=(const ExportMachine&) = delete;

    const std::vector<ExportedDisk>& Disks() const { return disks_; }

    // Unmounts every disk (each unmount flushes its container), sends the
    // shutdown notification and powers off. The verifier's findings, if
    // any, are returned, one sentence each.
    std::vector<std::string> Stop();

private:
    friend class ExportConnection;
    struct Mounted;
    struct DiskState;

    // The steps of booting the machine, in order.
    void LoadDriver();
    void MapVolume(char16_t letter, const std::filesystem::path& directory);
    std::vector<std::u16string> MapVolumes(const std::filesystem::path& clientImage,
                                           const std::vector<Container>& containers);
    static void FillMountRecord(const Container& container, const std::u16string& backingPath,
                                const std::filesystem::path& hostPath, MountRequest& request);
    void MountDisk(size_t index, const Container& container, const std::u16string& backingPath);

    nt::Process& Client() { return *client_; }
    // How many connections the disk of `index` had before this one.
    size_t NextConnection(size_t index);

    std::unique_ptr<nt::Machine> machine_;
    std::unique_ptr<nt::Process> client_;
    std::vector<std::unique_ptr<DiskState>> states_;
    std::vector<ExportedDisk> disks_;
    bool stopped_ = false;
};
