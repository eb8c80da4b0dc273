// Counts the crypto library calls the image check makes. The test programs
// that link this are linked with --wrap for the two routines, so every call
// of the driver's reaches the counting wrapper first, then the library.
#pragma once

namespace test {

unsigned SignatureVerifyCalls();
unsigned KeyParseCalls();
void ResetLibraryCallCounts();

} // namespace test
