#include "client/nbd/export_settings.h"

#include "client/container/file_io.h"
#include "client/container/hex_text.h"
#include "client/container/key_derivation.h"
#include "client/error/client_error.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

#include <unistd.h>

const char* const ExportSettingsHelp =
    "container=PATH            a container to export, read and write (repeatable)\n"
    "read-only-container=PATH  a container to export read-only (repeatable)\n"
    "client-image=PATH         the signed image the mounting client process runs as\n"
    "slots-per-disk=N          mount each container on N slots, one per connection in turn\n"
    "key-fd=N                  descriptor with one hex key line per container, in order\n"
    "report-fd=N               descriptor that is told \"ready\" or why the export failed\n"
    "socket=PATH               the server's socket, removed when it stops\n"
    "pid-file=PATH             the server's pid file, removed when it stops\n"
    "stopping-folder=DIR       where DIR/PID.stopping is made once the server is asked to stop\n"
    "tls-psk-copy=PATH         the server's own copy of its TLS keys, removed with its folder when it stops";

namespace {

// The whole value has to be a non-negative number: "12x", "-1" and an empty value all give
// nullopt. It serves slot counts as well as descriptors.
std::optional<int> ParseCount(const std::string& value)
{
    int fd = -1;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
    if (error != std::errc() || end != value.data() + value.size() || fd < 0) {
        return std::nullopt;
    }
    return fd;
}

// All of the descriptor's text, in wiped memory.
SecretBytes ReadAll(int fd)
{
    constexpr size_t Limit = 64 * 1024;
    SecretBytes text(Limit);
    const long long length = ReadOn(fd, text.Data(), Limit);
    if (length < 0) {
        throw ClientError(ClientFault::Io, std::string("cannot read the keys: ") + std::strerror(errno));
    }
    text.Shrink(static_cast<size_t>(length));
    return text;
}

} // namespace

bool ExportSettings::Accept(const std::string& key, const std::string& value, std::string& error)
{
    if (key == "container" || key == "read-only-container") {
        containers_.push_back({value, key != "container"});
    } else if (key == "client-image") {
        clientImage_ = value;
    } else if (key == "slots-per-disk") {
        std::optional<int> count = ParseCount(value);
        if (!count || *count < 1 || *count > 10) {
            error = "slots-per-disk needs a number from 1 to 10";
            return false;
        }
        slotsPerDisk_ = static_cast<unsigned>(*count);
    } else if (key == "socket") {
        leftFiles_.SetSocket(value);
    } else if (key == "pid-file") {
        leftFiles_.SetPidFile(value);
    } else if (key == "tls-psk-copy") {
        leftFiles_.SetTlsPskCopy(value);
    } else if (key == "stopping-folder") {
        stoppingFolder_ = value;
    } else if (key == "key-fd" || key == "report-fd") {
        std::optional<int> fd = ParseCount(value);
        if (!fd) {
            error = key + " needs a descriptor number, not \"" + value + "\"";
            return false;
        }
        (key == "key-fd" ? keyFd_ : reportFd_) = fd;
    } else {
        error = "unknown parameter \"" + key + "\"";
        return false;
    }
    return true;
}

bool ExportSettings::Complete(std::string& error) const
{
    if (containers_.empty()) {
        error = "no container given (container=PATH)";
    } else if (clientImage_.empty()) {
        error = "no client image given (client-image=PATH)";
    } else {
        return true;
    }
    return false;
}

std::vector<ExportMachine::Container> ExportSettings::Unlock() const
{
    SecretBytes keys = keyFd_ ? ReadAll(*keyFd_) : SecretBytes();
    if (keyFd_) {
        ::close(*keyFd_);
    }
    std::vector<ExportMachine::Container> unlocked;
    size_t at = 0;
    for (const Entry& entry : containers_) {
        size_t end = at;
        while (end < keys.Size() && keys.Data()[end] != '\n') {
            ++end;
        }
        SecretBytes key((end - at) / 2);
        if ((end - at) % 2 != 0 || !ReadHex(reinterpret_cast<const char*>(keys.Data() + at), key.Size(), key.Data())) {
            throw ClientError(ClientFault::Usage, "the key line of " + entry.path + " is not hex");
        }
        at = end < keys.Size() ? end + 1 : end;

        UnlockedContainer container{entry.path, ReadContainerHeader(entry.path), {}};
        if (container.header.cipherType != CipherTypeNone) {
            if (key.Size() != container.header.keyLength || !KeyMatches(key, container.header)) {
                throw ClientError(ClientFault::WrongKey, "the key given for " + entry.path + " is wrong");
            }
            container.key = std::move(key);
        }
        unlocked.push_back({std::move(container), entry.readOnly, slotsPerDisk_});
    }
    return unlocked;
}

std::vector<std::string> ExportSettings::ExportNames() const
{
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const Entry& entry : containers_) {
        const std::string base = std::filesystem::path(entry.path).filename().string();
        std::string name = base;
        // insert reports false for a name already taken, and the next number is tried. Three
        // containers whose files are all called disk.img become disk.img, disk.img-2 and
        // disk.img-3.
        for (int n = 2; !taken.insert(name).second; ++n) {
            name = base + "-" + std::to_string(n);
        }
        names.push_back(name);
    }
    return names;
}
