// How the commands that show key slots name them in JSON: the secret a
// slot takes and its key derivation cost.
#pragma once

#include "client/cli/json_output.h"
#include "client/container/container_header.h"

// "passphrase", "key-file" or "none".
const char* SecretField(SecretKind kind);
// {"algorithm", "passes", "memory" in bytes, "lanes"}.
JsonDocument CostJson(const KdfCost& cost);
// The slots in use, each with its number, secret and cost.
JsonDocument SlotsJson(const ContainerHeader& header);
