// The layout checks of the signature block as their definition states them,
// written apart from the driver's code: the oracle for generated files.
#pragma once

#include "ntkernel.h"

#include <cstdint>
#include <vector>

namespace test {

// The status of the layout checks for a file with these bytes (the view:
// the bytes rounded up to whole pages with zeros), or 0 when the layout
// passes and the signature decides.
NTSTATUS ExpectedLayoutStatus(const std::vector<uint8_t>& file);
// The view the driver reads: the file's bytes, then zeros to a whole page.
std::vector<uint8_t> ViewOf(const std::vector<uint8_t>& file);

} // namespace test
