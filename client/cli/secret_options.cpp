#include "client/cli/secret_options.h"

const OptionSpec NewKeyFile = {"--new-key-file", 0, "FILE",
                               "make FILE with 64 random bytes and derive the key\nfrom it"};

const std::vector<OptionSpec>& SecretOptions(bool makesKey)
{
    static const std::vector<OptionSpec> unlocking = {
        {"--key-file", 0, "FILE", "the key is derived from the contents of FILE"},
        {"--passphrase-fd", 0, "N", "read the passphrase from file descriptor N (up to\nthe first newline or the end)"},
        {"--passphrase-env", 0, "VAR",
         "take the passphrase from environment variable VAR\n(without any of these "
         "the passphrase is asked\nfor on the terminal)"},
    };
    static const std::vector<OptionSpec> making = Joined({NewKeyFile}, unlocking);
    return makesKey ? making : unlocking;
}

OptionChoice SecretChoice(bool makesKey)
{
    OptionChoice choice;
    for (const OptionSpec& option : SecretOptions(makesKey)) {
        choice.names.push_back(option.name);
    }
    return choice;
}

SecretSource SecretFrom(const OptionList& options)
{
    SecretSource source;
    for (const auto& [name, value] : options.values) {
        source.Accept(name, value);
    }
    return source;
}
