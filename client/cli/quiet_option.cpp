#include "client/cli/quiet_option.h"

const OptionSpec QuietOption = {"--quiet", 'q', nullptr, "print only errors: no progress and no summary"};

bool Quiet(const OptionList& options)
{
    return options.Has(QuietOption.name);
}

std::unique_ptr<ProgressMeter> ProgressUnlessQuiet(const OptionList& options, std::ostream& err, std::string label,
                                                   uint64_t total)
{
    if (Quiet(options)) {
        return nullptr;
    }
    return std::make_unique<ProgressMeter>(err, std::move(label), total, ErrorIsTerminal());
}
