// -q, --quiet: the long commands then print only their errors, with no
// progress meter and no summary.
#pragma once

#include "client/cli/option_table.h"
#include "client/container/progress_meter.h"

#include <iosfwd>
#include <memory>
#include <string>

extern const OptionSpec QuietOption;

bool Quiet(const OptionList& options);

// A meter for `total` bytes on `err`, or none with --quiet.
std::unique_ptr<ProgressMeter> ProgressUnlessQuiet(const OptionList& options, std::ostream& err, std::string label,
                                                   uint64_t total);
