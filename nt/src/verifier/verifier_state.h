// The verifier's side inside the platform: where routines report broken
// contracts and ask whether a fault is to be injected.
#pragma once

#include "ntkernel.h"

#include <optional>
#include <string>

namespace nt {

void Violation(const std::string& message);
// The status a call of `routine` is to fail with, or nothing. Raises the
// status instead when the verifier was told to raise in that routine.
std::optional<NTSTATUS> InjectedFailure(const char* routine);
// Runs what a test asked to run when `routine` is entered, for routines that
// cannot fail.
void RunCallHook(const char* routine);
// True when this pool allocation is to fail.
bool InjectedAllocationFailure(size_t size, ULONG tag);
void ResetVerifier();

} // namespace nt
