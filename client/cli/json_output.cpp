#include "client/cli/json_output.h"

#include <ostream>

void WriteJson(std::ostream& out, const JsonDocument& document)
{
    out << document.dump(2, ' ', false, JsonDocument::error_handler_t::replace) << "\n";
}
