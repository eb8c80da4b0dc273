// Clearing the vector registers after a key passed through them: the C
// library copies records with the widest registers it has, and those keep
// the bytes until something else uses them; a lazy symbol binding or a
// signal meanwhile writes every register to the stack.
#pragma once

void ForgetVectorRegisters();
