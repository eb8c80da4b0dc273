// Filling OBJECT_ATTRIBUTES records.
#pragma once

#include "ntkernel.h"

// With a null root, the name must be a full object path.
VOID InitObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags, HANDLE root,
                          PVOID securityDescriptor);
