// korvane check: both header copies, their agreement and authenticity, the
// key slots a secret opens, and with --read every sector through the
// cipher.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/container/container_lock.h"
#include "client/container/header_authentication.h"
#include "client/container/header_check.h"
#include "client/container/offline_conversion.h"
#include "client/container/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Usage errors end with the same number. A script can tell them apart by the "result:" line, which
// is printed only when RunCheck reaches its end without a throw.
constexpr int ExitDamage = 2;

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "check",
        "CONTAINER",
        "Checks CONTAINER without changing it: each header copy on its own, whether the two agree, whether the "
        "file holds the whole disk, and with a secret option the key slots the secret opens and whether each "
        "sound copy is authentic under the disk key. --read then reads every sector and deciphers it with the "
        "driver's own cipher code (it needs the secret, asked for on the terminal when no option gives it). A "
        "damaged copy is mended by any key change (korvane key) or by korvane header restore.\n",
        Joined(SecretOptions(false),
               {{"--read", 0, nullptr, "read and decipher every sector of the disk"}, QuietOption}),
        {SecretChoice(false)},
        {{0, "no damage found"},
         {1, "the check could not be completed (a read failed)"},
         {2,
          "damage found: a header copy is damaged or not authentic, the copies\ndiffer, or the file is shorter "
          "than its disk (also usage errors)"},
         {3, "no header copy is sound: the file is no usable container"},
         {4},
         {7}},
    };
    return spec;
}

// Pads the label to 16 columns so the findings line up: "disk:" gets 11 spaces. The length is
// compared before the subtraction because size_t would wrap round for a longer label, which gets
// one space instead.
void Report(std::ostream& out, const std::string& what, const std::string& finding)
{
    out << what << std::string(what.size() < 16 ? 16 - what.size() : 1, ' ') << finding << "\n";
}

// The header is present only for a sound copy; problem is used only when it is absent.
std::string Describe(const CopyFinding& copy)
{
    if (!copy.header) {
        return "damaged: " + copy.problem;
    }
    return "sound (format " + std::to_string(copy.header->version) + ")";
}

// Slots 0 and 2 give "0, 2"; no slots give an empty string.
std::string SlotList(const std::vector<size_t>& slots)
{
    std::string list;
    for (const size_t slot : slots) {
        list += (list.empty() ? "" : ", ") + std::to_string(slot);
    }
    return list;
}

// Damage is gathered in one flag rather than thrown, so a single run reports every finding it can
// reach. A throw is kept for what makes going on pointless: no sound header, a secret that opens
// nothing, or a failure in a called step.
int RunCheck(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw ClientError(ClientFault::Usage, "give one container file (korvane check --help)");
    }
    const std::string& path = options.operands[0];
    // Taken before the headers are read and held until the function returns, so the headers, the
    // size and the sectors are all examined under the same lock.
    const ContainerLock lock = ContainerLock::Take(path, LockMode::Shared, "korvane check");
    const HeaderFindings findings = FindHeaderCopies(path);
    std::ostream& out = streams.Out;
    bool damage = false;
    Report(out, "container:", path);
    Report(out, "first copy:", Describe(findings.first));
    damage |= !findings.first.header;
    // A container without a second copy is not counted as damaged for that; the comparison makes
    // sense only when there are two.
    if (findings.second) {
        Report(out, "second copy:", Describe(*findings.second));
        damage |= !findings.second->header;
        if (findings.CopiesDiffer()) {
            Report(out, "copies:", "they differ (an interrupted change; the first is used)");
            damage = true;
        }
    }
    const ContainerHeader* used = findings.Used();
    // Thrown only after the lines above are out, so the user has already read what is wrong with
    // each copy.
    if (used == nullptr) {
        throw ClientError(ClientFault::NotContainer, path + " is not a usable container: no header copy is sound");
    }
    struct stat status {};
    // A failed stat is reported the same way. With data at offset 4096 and a disk of 8192 bytes
    // the file needs 12,288 bytes: 12,287 is damage, while a longer file passes.
    if (::stat(path.c_str(), &status) != 0 || uint64_t(status.st_size) < used->dataOffset + used->diskSize) {
        Report(out, "disk:", "the file is shorter than its disk: it has been truncated");
        damage = true;
    }

    const SecretSource source = SecretFrom(options);
    // With neither an option value nor --read no secret is obtained, and the check ends with the
    // header copies and the file size.
    const bool withSecret = !options.values.empty() || options.Has("--read");
    // The key starts out empty and is filled in below, before ExportImage uses the container. It
    // stays empty for a disk without a cipher.
    UnlockedContainer container{path, *used, {}};
    if (withSecret && used->cipherType != CipherTypeNone) {
        const SecretBytes secret = source.ObtainFor(*used, path);
        if (used->HasSlots()) {
            // Fills in the disk key as well as listing the slots, so the authenticity check and
            // --read need no second derivation. An empty list means a wrong secret, not a damaged
            // container, hence the throw.
            const std::vector<size_t> opened = SlotsOpenedBy(*used, secret, &container.key);
            if (opened.empty()) {
                throw ClientError(ClientFault::WrongKey, "the secret opens none of the key slots of " + path);
            }
            Report(out, "slots opened:", SlotList(opened) + " of " + std::to_string(used->SlotsInUse()) + " in use");
            for (const auto& [name, copy] :
                 {std::pair{"first copy:", &findings.first}, {"second copy:", &*findings.second}}) {
                // A damaged copy has been reported above and has no header to authenticate. Sound
                // copies are both tested under the one disk key that the header in use yielded.
                if (copy->header) {
                    const bool authentic = HeaderAuthentic(*copy->header, container.key);
                    Report(out, name, authentic ? "authentic" : "NOT authentic: it was changed by hand");
                    damage |= !authentic;
                }
            }
        } else {
            // Without slots there is no slot list or per-copy verdict to report. The line below is
            // reached only if UnlockContainer returns, so a refused secret leaves it out.
            container.key = UnlockContainer(path, &secret).key;
            Report(out, "key check:", "the secret unlocks this container");
        }
    }
    if (options.Has("--read")) {
        // The export needs somewhere to write. Sending it to /dev/null runs every sector through
        // the reading and deciphering without leaving plaintext on a disk.
        const FileDescriptor sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        const auto progress = ProgressUnlessQuiet(options, streams.Err, "reading " + path, used->diskSize);
        ExportImage(container, sink.Get(), progress.get());
        // progress is null when the user asked for quiet.
        if (progress) {
            progress->Finish();
        }
        Report(out,
               "read:", "every sector of the " + std::to_string(used->diskSize) + "-byte disk read and deciphered");
    }
    Report(out, "result:", damage ? "damage found" : "no damage found");
    return damage ? ExitDamage : ExitSuccess;
}

const CommandRegistration registration({Spec, "check a container's header copies, slots and sectors", RunCheck});

} // namespace
