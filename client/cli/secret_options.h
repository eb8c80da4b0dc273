// The options that name a container's secret, shared by the commands that
// unlock or make containers, and the secret source they give.
#pragma once

#include "client/cli/option_table.h"
#include "client/container/secret_source.h"

// --new-key-file: make a key file for the new key.
extern const OptionSpec NewKeyFile;
// --key-file, --passphrase-fd and --passphrase-env; with `makesKey` also
// --new-key-file, first.
const std::vector<OptionSpec>& SecretOptions(bool makesKey);
// At most one of them.
OptionChoice SecretChoice(bool makesKey);

SecretSource SecretFrom(const OptionList& options);
