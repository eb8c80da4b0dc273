// What a running korvane serve leaves for korvane status: one file per
// server in the user's runtime folder, naming its process, nbdkit's, and
// each export with its container and address. Removed when serve ends.
#pragma once

#include "client/nbd/host_program.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ServeRecord {
    struct Export {
        std::string container;
        std::string uri;
        bool readOnly = false;
    };
    ProcessIdentity serve;
    ProcessIdentity nbdkit;
    std::vector<Export> exports;

    // /run/korvane/served for root; the user's runtime folder otherwise.
    // Servers mark here that they were asked to stop.
    static std::filesystem::path Folder();
    // "serving"; "stopping" once asked to stop, for as long as it still
    // runs and holds its containers; "broken" when nbdkit ended unasked.
    std::string State() const;
    // Writes this server's record; false when it cannot.
    bool Save() const;
    void Remove() const;
    // The records of every server; those whose process has gone are
    // dropped (it ended without removing its record) and not listed.
    static std::vector<ServeRecord> Running();
};
