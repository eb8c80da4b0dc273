#include "client/cli/slot_output.h"

const char* SecretField(SecretKind kind)
{
    switch (kind) {
    case SecretKind::Passphrase:
        return "passphrase";
    case SecretKind::KeyFile:
        return "key-file";
    case SecretKind::None:
        break;
    }
    return "none";
}

JsonDocument CostJson(const KdfCost& cost)
{
    return {{"algorithm", "argon2id"},
            {"passes", cost.time},
            {"memory", uint64_t(cost.memoryKiB) << 10},
            {"lanes", cost.parallelism}};
}

JsonDocument SlotsJson(const ContainerHeader& header)
{
    JsonDocument slots = JsonDocument::array();
    for (size_t i = 0; i < header.slots.size(); ++i) {
        const KeySlot& slot = header.slots[i];
        if (slot.InUse()) {
            slots.push_back({{"slot", i}, {"key_from", SecretField(slot.secret)}, {"kdf", CostJson(slot.cost)}});
        }
    }
    return slots;
}
