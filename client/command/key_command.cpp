// korvane key add|change|remove|list: the key slots of a format 2
// container. Only the header changes; no data sector is touched.
#include <iostream>

#include "client/cli/command.h"
#include "client/cli/header_copy_notice.h"
#include "client/cli/json_output.h"
#include "client/cli/kdf_options.h"
#include "client/cli/quiet_option.h"
#include "client/cli/secret_options.h"
#include "client/cli/slot_output.h"
#include "client/container/container_lock.h"
#include "client/container/header_change.h"
#include "client/container/key_slots.h"

#include <unistd.h>

namespace {

// Edits the table of wrapped disk keys in a container's header. RunKey unlocks the container with
// the current secret, changes one slot in memory and stores the header once at the end; NewSlot
// supplies the slot for add and change. The current and the new secret arrive through separate
// options, which UnlockSlotted and NewSecretFrom keep apart. ListSlots takes a shorter path that
// needs neither lock nor secret.
const std::vector<OptionSpec>& NewSecretOptions()
{
    static const std::vector<OptionSpec> options = {
        {"--new-key-file", 0, "FILE", "the new secret: make FILE with 64 random bytes"},
        {"--new-passphrase-fd", 0, "N", "the new passphrase from file descriptor N"},
        {"--new-passphrase-env", 0, "VAR",
         "the new passphrase from environment variable VAR\n(without any of these it is asked for on the\nterminal, "
         "twice)"},
    };
    return options;
}

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "key",
        "add|change|remove|list CONTAINER",
        "Manages the key slots of the format 2 container CONTAINER (korvane upgrade turns a format 1 container "
        "into one). Each of up to 8 slots holds the disk key wrapped for one passphrase or key file, with its own "
        "salt and Argon2id costs; only the header changes, in both of its copies, and no data sector is "
        "rewritten.\n\n"
        "add: a new slot for the new secret. change: the slot the current secret opens now holds the new secret "
        "instead. remove: the slot the current secret opens is wiped in both header copies; the last slot only "
        "with --force, after which no secret opens the container. list: the slots in use; needs no secret.\n\n"
        "The current secret comes from --key-file, --passphrase-fd, --passphrase-env or the terminal; the new one "
        "from --new-key-file, --new-passphrase-fd, --new-passphrase-env or the terminal. A header backup made "
        "before a change still opens with the secrets of its time (korvane header). add, change and remove are "
        "refused while another command, such as a server or a mount, holds CONTAINER.\n",
        Joined(Joined(SecretOptions(false), NewSecretOptions()),
               Joined(KdfOptions(), {{"--force", 0, nullptr, "remove the last key slot"},
                                     {"--json", 0, nullptr, "list: print one JSON object"},
                                     QuietOption})),
        {SecretChoice(false), {{"--new-key-file", "--new-passphrase-fd", "--new-passphrase-env"}}, KdfChoice()},
        {{0}, {1}, {2}, {3}, {4}, {7}},
    };
    return spec;
}

// Builds the source of the new secret from the --new- options alone. With none of them given, only
// newSecret is set, and the secret is asked for on the terminal.
SecretSource NewSecretFrom(const OptionList& options)
{
    SecretSource source;
    source.newSecret = true;
    if (const auto file = options.Value("--new-key-file")) {
        source.newKeyFile = *file;
    }
    if (const auto fd = options.Value("--new-passphrase-fd")) {
        // Handed over under the plain option name, the one Accept is given for a descriptor, so
        // the new passphrase's number is treated like the current one's.
        source.Accept("--passphrase-fd", *fd);
    }
    if (const auto variable = options.Value("--new-passphrase-env")) {
        source.passphraseEnv = *variable;
    }
    return source;
}

// Unlocks with the current secret and returns only containers whose keys sit in slots. Callers may
// therefore rely on a slotted header and a real disk key, as both other cases throw.
UnlockedContainer UnlockSlotted(const std::string& path, const OptionList& options)
{
    // --new-key-file names the new secret here, not the current one.
    OptionList current = options;
    // Erased from a copy, because NewSlot still needs the option from the original list. Erasing
    // an absent name does nothing.
    current.values.erase("--new-key-file");
    UnlockedContainer container = UnlockContainer(path, SecretFrom(current));
    if (!container.header.HasSlots()) {
        throw ClientError(ClientFault::Usage,
                          path + " is format version 1, without key slots: korvane upgrade makes it format 2");
    }
    if (container.header.cipherType == CipherTypeNone) {
        throw ClientError(ClientFault::Usage, path + " is not encrypted: it has no keys");
    }
    return container;
}

// A slot for the new secret; a new key file is written before the header
// that needs it.
KeySlot NewSlot(const OptionList& options, const UnlockedContainer& container)
{
    const SecretSource source = NewSecretFrom(options);
    const KdfRequest cost = KdfCostOptions(options);
    // Checked before the passphrase prompt and the slow key derivation, so an existing file is
    // reported at once and not overwritten.
    if (source.newKeyFile && ::access(source.newKeyFile->c_str(), F_OK) == 0) {
        throw ClientError(ClientFault::Usage, "key file " + *source.newKeyFile + " exists already");
    }
    const SecretBytes secret = source.Obtain(true, container.path);
    // Wraps the disk key the container already has. As that key does not change, the data sectors
    // stay readable without being rewritten.
    KeySlot slot = MakeKeySlot(secret, source.Kind(), cost.Tune(), container.key);
    if (source.newKeyFile) {
        // If this throws, the header has not been stored yet and the container still opens as
        // before. In the other order, a slot could be stored whose key file does not exist.
        WriteNewKeyFile(*source.newKeyFile, secret);
    }
    return slot;
}

// Reads the header without unlocking, and shows the slots in use under their own index, so gaps in
// the numbering mark free slots.
int ListSlots(const std::string& path, const OptionList& options, CommandStreams& streams)
{
    const ContainerHeader header = ReadContainerHeader(path);
    NoteHeaderCopy(header, path, "korvane key", streams.Err);
    if (!header.HasSlots()) {
        throw ClientError(ClientFault::Usage,
                          path + " is format version 1, without key slots: korvane upgrade makes it format 2");
    }
    if (options.Has("--json")) {
        const JsonDocument slots = SlotsJson(header);
        // The count of free slots relies on SlotsJson giving one entry per slot in use: with 8
        // slots and 3 entries, free is 5.
        WriteJson(streams.Out, {{"container", path}, {"slots", slots}, {"free", KeySlot::Count - slots.size()}});
        return ExitSuccess;
    }
    for (size_t i = 0; i < header.slots.size(); ++i) {
        const KeySlot& slot = header.slots[i];
        if (slot.InUse()) {
            // The shift turns KiB into whole MiB, rounding down: 65536 KiB shows as 64 MiB, 1536
            // KiB as 1 MiB.
            streams.Out << "slot " << i << ": " << SecretField(slot.secret) << ", Argon2id " << slot.cost.time
                        << " passes, " << (slot.cost.memoryKiB >> 10) << " MiB, " << slot.cost.parallelism
                        << " lanes\n";
        }
    }
    return ExitSuccess;
}

int RunKey(const OptionList& options, CommandStreams& streams)
{
    if (options.operands.size() != 2) {
        throw ClientError(ClientFault::Usage,
                          "give add, change, remove or list and one container file (korvane key --help)");
    }
    const std::string& action = options.operands[0];
    const std::string& path = options.operands[1];
    // Returns before the exclusive lock is taken, so the slots can be listed while a server or
    // mount holds the container.
    if (action == "list") {
        return ListSlots(path, options, streams);
    }
    // Refused before the lock and any question for a secret. It also means that the last else
    // branch below can only be remove.
    if (action != "add" && action != "change" && action != "remove") {
        throw ClientError(ClientFault::Usage, "unknown action \"" + action + "\": use add, change, remove or list");
    }
    // Held until the function returns, so no other holder comes between reading the header and
    // storing it.
    const ContainerLock lock = ContainerLock::Take(path, LockMode::Exclusive, "korvane key " + action);
    UnlockedContainer container = UnlockSlotted(path, options);
    // A reference, not a copy: the edits below must land in the container that StoreHeader
    // receives.
    ContainerHeader& header = container.header;
    // Starts as the slot the current secret opened, which change and remove act on; add replaces
    // it with a free one.
    size_t slot = static_cast<size_t>(container.slot);
    if (action == "add") {
        // Looked for before NewSlot runs, so a full table is reported without asking for a new
        // secret.
        const std::optional<size_t> free = FreeSlot(header);
        if (!free) {
            throw ClientError(ClientFault::Usage, "all " + std::to_string(KeySlot::Count) + " key slots of " + path +
                                                      " are in use (korvane key remove frees one)");
        }
        slot = *free;
        header.slots[slot] = NewSlot(options, container);
    } else if (action == "change") {
        // Takes the place of the slot just used to unlock, so the old secret no longer opens the
        // container through it once the header is stored.
        header.slots[slot] = NewSlot(options, container);
    } else {
        // Without any slot the disk key could not be recovered from the header, hence the demand
        // for --force.
        if (header.SlotsInUse() == 1 && !options.Has("--force")) {
            throw ClientError(ClientFault::Usage,
                              "slot " + std::to_string(slot) + " is the last key slot of " + path +
                                  ": without it no secret opens the container (give --force to remove it)");
        }
        // A default KeySlot marks the slot as free and drops the wrapped key it held.
        header.slots[slot] = KeySlot{};
    }
    // The single store for all three actions. Every refusal above throws before it, leaving the
    // header on disk as it was.
    StoreHeader(container);
    if (!Quiet(options)) {
        streams.Out << (action == "add"      ? "added key slot "
                        : action == "change" ? "changed key slot "
                                             : "removed key slot ")
                    << slot << " of " << path << "\n";
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "add, change, remove or list a container's key slots", RunKey});

} // namespace
