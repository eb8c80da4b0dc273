// What the korvane command hands the NBD plugin: the containers in order,
// each read-only or not, the signed client image, and the descriptors of
// the key lines and of the report channel. Keys never travel on a command
// line: the command writes one line of hex per container (empty for an
// unencrypted one) into a pipe whose descriptor the plugin inherits.
#pragma once

#include "client/export/export_machine.h"
#include "client/nbd/server_files.h"

#include <optional>
#include <string>
#include <vector>

class ExportSettings {
public:
    // One nbdkit "key=value"; false with `error` set for an unknown key or
    // a bad value.
    bool Accept(const std::string& key, const std::string& value, std::string& error);
    // Reads the keys and unlocks every container (each key is checked
    // against its header). Throws ClientError.
    std::vector<ExportMachine::Container> Unlock() const;

    const std::string& ClientImage() const { return clientImage_; }
    std::optional<int> ReportFd() const { return reportFd_; }
    // What the server removes as it stops: its socket and pid file.
    ServerFiles& LeftFiles() { return leftFiles_; }
    // Where the server marks that it was asked to stop; empty for nowhere.
    const std::string& StoppingFolder() const { return stoppingFolder_; }
    bool Complete(std::string& error) const;

    // The export name of each container: its file name, made unique.
    std::vector<std::string> ExportNames() const;

private:
    struct Entry {
        std::string path;
        bool readOnly;
    };
    std::vector<Entry> containers_;
    std::string clientImage_;
    std::optional<int> keyFd_;
    std::optional<int> reportFd_;
    unsigned slotsPerDisk_ = 1;
    ServerFiles leftFiles_;
    std::string stoppingFolder_;
};

// The parameters the plugin takes, for nbdkit's --help.
extern const char* const ExportSettingsHelp;
