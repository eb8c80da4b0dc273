// korvane info: shows what a container's header holds, and with a secret
// option whether that secret unlocks it.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/header_copy_notice.h"
#include "client/cli/json_output.h"
#include "client/cli/secret_options.h"
#include "client/cli/slot_output.h"
#include "client/container/container_lock.h"
#include "client/container/container_unlock.h"
#include "client/container/size_text.h"

namespace {

// Prints a container's header as aligned text or as one JSON object. RunInfo reads the header
// without a secret and, if options call for it, unlocks the container purely as a test before
// printing. PrintText and PrintJson both work from the header read at the start, and the small
// naming functions above them turn enumerators and costs into words. Both formats tell slotted
// containers, slotless ones and unencrypted ones apart.
const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "info",
        "CONTAINER",
        "Shows the disk size, cipher, data offset, key slots (or a format 1 container's key derivation) and the "
        "header copy read of CONTAINER. With a secret option it also checks that the secret unlocks the container "
        "and that the header is authentic; without one nothing is asked and no key is checked. No "
        "secret is ever shown.\n",
        Joined(SecretOptions(false), {{"--json", 0, nullptr,
                                       "print one JSON object with sizes in bytes (the key\ncheck comes first, so "
                                       "a wrong secret prints nothing)"}}),
        {SecretChoice(false)},
        {{0}, {1}, {2}, {3}, {4}, {7}},
    };
    return spec;
}

// Gives a string literal, which the caller need not free. The switch has no default, so compilers
// can warn when a new SecretKind is not handled; None leaves the switch and takes the last return.
const char* SecretName(SecretKind kind)
{
    switch (kind) {
    case SecretKind::Passphrase:
        return "a passphrase";
    case SecretKind::KeyFile:
        return "a key file";
    case SecretKind::None:
        break;
    }
    return "nothing (unencrypted)";
}

// The memory cost is widened to 64 bits before the shift from KiB to bytes. 4194304 KiB, for
// example, is 4294967296 bytes, one more than 32 bits can hold.
std::string DescribeCost(const KdfCost& cost)
{
    return "Argon2id (" + std::to_string(cost.time) + " passes, " + DescribeSize(uint64_t(cost.memoryKiB) << 10) +
           ", " + std::to_string(cost.parallelism) + " lanes)";
}

// Any value other than First is called the second copy.
const char* CopyName(HeaderCopy copy)
{
    return copy == HeaderCopy::First ? "first" : "second";
}

// Prints the lines common to all containers, then leaves early for a slotless one and again for an
// unencrypted one, so the slot list at the end is reached only where slots can hold keys.
void PrintText(const std::string& path, const ContainerHeader& header, std::ostream& out)
{
    out << "container:      " << path << "\n"
        << "format version: " << header.version << "\n"
        << "disk size:      " << DescribeSize(header.diskSize) << " (" << header.diskSize << " bytes)\n"
        << "cipher:         " << CipherName(header.cipherType, header.keyLength) << " (type " << header.cipherType
        << ", " << header.keyLength << "-byte key"
        << (header.cipherType == CipherTypeAes || header.cipherType == CipherTypeAesAlternate ||
                    header.cipherType == CipherTypeSm4
                ? ", ECB mode"
                : "")
        << ")\n"
        << "header offset:  0\n"
        << "data offset:    " << header.dataOffset << "\n";
    // A slotless header carries a single secret kind and a single set of costs in its own fields,
    // so one line says it all.
    if (!header.HasSlots()) {
        out << "key from:       " << SecretName(header.secret);
        // Costs are shown only where Argon2id was used; otherwise the line ends after the kind of
        // secret.
        if (header.kdf == ContainerHeader::KdfArgon2id) {
            out << " through " << DescribeCost({header.kdfTime, header.kdfMemoryKiB, header.kdfParallelism});
        }
        out << "\n";
        return;
    }
    out << "header copy:    " << CopyName(header.copy)
        << (header.copy == HeaderCopy::First ? "" : " (the first is damaged)") << "\n";
    if (header.cipherType == CipherTypeNone) {
        out << "key slots:      none (unencrypted)\n";
        return;
    }
    // Free slots are counted out here and skipped below, but the others keep their index: with
    // slots 0 and 2 in use, the list shows slot 0 and slot 2.
    out << "key slots:      " << header.SlotsInUse() << " of " << KeySlot::Count << " in use\n";
    for (size_t i = 0; i < header.slots.size(); ++i) {
        const KeySlot& slot = header.slots[i];
        if (slot.InUse()) {
            out << "  slot " << i << ":       " << SecretName(slot.secret) << " through " << DescribeCost(slot.cost)
                << "\n";
        }
    }
}

// Writes the same set of fields for every container. What does not apply is null rather than left
// out, so a script can rely on each name being there.
void PrintJson(const std::string& path, const ContainerHeader& header, bool checked, std::ostream& out)
{
    // Stays null unless the header itself names Argon2id; the costs of key slots belong to the
    // slots field.
    JsonDocument kdf = nullptr;
    if (header.kdf == ContainerHeader::KdfArgon2id) {
        kdf = CostJson({header.kdfTime, header.kdfMemoryKiB, header.kdfParallelism});
    }
    // Decides both key_from and slots below. The two arms of each conditional are wrapped in
    // JsonDocument because they need a common type.
    const bool slotted = header.HasSlots();
    WriteJson(out, {{"container", path},
                    {"format_version", header.version},
                    {"disk_size", header.diskSize},
                    {"cipher", CipherName(header.cipherType, header.keyLength)},
                    {"cipher_type", header.cipherType},
                    {"key_length", header.keyLength},
                    {"header_offset", 0},
                    {"data_offset", header.dataOffset},
                    {"header_copy", CopyName(header.copy)},
                    {"key_from", slotted ? JsonDocument(header.cipherType == CipherTypeNone ? "none" : "slots")
                                         : JsonDocument(SecretField(header.secret))},
                    {"kdf", kdf},
                    {"slots", slotted ? SlotsJson(header) : JsonDocument(nullptr)},
                    {"secret_checked", checked}});
}

int RunInfo(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 1) {
        throw ClientError(ClientFault::Usage, "give one container file (korvane info --help)");
    }
    const std::string& path = options.operands[0];
    const ContainerHeader header = ReadContainerHeader(path);
    // Goes to the error stream, so standard output still holds nothing but the JSON object when
    // that is asked for.
    NoteHeaderCopy(header, path, "korvane info", streams.Err);
    const bool json = options.Has("--json");
    const bool check = options.values.size() > 0;
    // The secret is checked before anything is printed, so that a refusal
    // is the whole answer.
    if (check) {
        // Lives only in this block: the lock covers the check and is gone before printing starts.
        const ContainerLock lock = ContainerLock::Take(path, LockMode::Shared, "korvane info");
        // The unlocked container is dropped at once. What counts is that the call returns, since a
        // secret that does not fit makes it throw and nothing is printed.
        UnlockContainer(path, SecretFrom(options));
    }
    if (json) {
        PrintJson(path, header, check, streams.Out);
    } else {
        PrintText(path, header, streams.Out);
        // Getting here with check set means the unlocking above succeeded. The JSON form says the
        // same in secret_checked.
        if (check) {
            streams.Out << "key check:      the secret unlocks this container\n";
        }
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "show a container's header; check a secret", RunInfo});

} // namespace
