// Clearing what handling a secret leaves behind outside the memory that
// holds it: the C library, the key derivation and the platform move keys
// through the widest vector registers they have, which keep the bytes until
// something else uses them, and a lazy symbol binding or a signal meanwhile
// writes every register to the stack, below any live frame.
#pragma once

void ForgetVectorRegisters();

// ForgetVectorRegisters, and zeroes the stack below the caller, where the
// frames that handled a secret have ended.
void ForgetSecretResidue();
