// Counted strings over constant text, built at compile time.
#pragma once

#include "ntkernel.h"

template <size_t Characters>
constexpr UNICODE_STRING ConstantString(const WCHAR (&text)[Characters])
{
    return {static_cast<USHORT>((Characters - 1) * sizeof(WCHAR)), static_cast<USHORT>(Characters * sizeof(WCHAR)),
            const_cast<PWCH>(text)};
}
