// The key derivation options of the commands that make a key slot
// (--iter-time, --kdf-passes, --kdf-memory, --kdf-parallelism).
#pragma once

#include "client/cli/option_table.h"
#include "client/container/kdf_tuning.h"
#include "client/container/key_derivation.h"

const std::vector<OptionSpec>& KdfOptions();
// --iter-time and a passes option exclude each other, as do the passes
// option and its old name --kdf-time.
OptionChoice KdfChoice();

// The costs the options ask for, to be tuned on this machine for those
// absent (client/container/kdf_tuning.h). Throws ClientError (Usage) for
// a value that does not fit, such as memory that is no whole KiB or lies
// beyond the limit.
KdfRequest KdfCostOptions(const OptionList& options);
