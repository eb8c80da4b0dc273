// The key derivation options of the commands that make a container
// (--kdf-time, --kdf-memory, --kdf-parallelism).
#pragma once

#include "client/command/option_table.h"
#include "client/container/key_derivation.h"

const std::vector<OptionSpec>& KdfOptions();

// The costs the options give, the defaults for those absent. Throws
// ContainerError (Usage) for a value that does not fit, such as memory that
// is no whole KiB or lies beyond the limit.
KdfCost KdfCostOptions(const OptionList& options);
