// Every SM4 block path, so that each one the processor supports is checked
// against the standard, whatever path the dispatch would choose here.
#pragma once

#include <string>

#include "ntkernel.h"

enum class Sm4Path { Dispatch, Portable, AesniAvx2, GfniAvx512 };

// False when this processor cannot run the path.
bool Sm4PathSupported(Sm4Path path);
std::string Sm4PathName(Sm4Path path);
VOID Sm4CryptWithPath(Sm4Path path, const ULONG* roundKeys, ULONG blocks, const UCHAR* input, UCHAR* output);
