// Process objects.
#pragma once

#include "nt/token.h"
#include "ob/handle_table.h"
#include "ob/object.h"

#include <atomic>
#include <string>

namespace nt {
class ProcessState;
}

struct _KPROCESS {
    DISPATCHER_HEADER Header;
    nt::ProcessState* State;
};

namespace nt {

constexpr UCHAR ProcessObjectType = 3;

class ProcessState final : public ObjectState {
public:
    HandleTable handles;
    Token token;
    std::u16string imageFileName; // NT path in device form
    ULONG_PTR id = 0;
    bool system = false;
    std::atomic<bool> terminated{false};
};

PEPROCESS CreateProcessObject(std::u16string imageFileName, Token token, bool system);
ProcessState& ProcessStateOf(PEPROCESS process);
// Closes every handle of an ending process and signals its object.
void TerminateProcessObject(PEPROCESS process);

} // namespace nt
