// The object manager: object attributes, references, handles and the
// object types that references are checked against.
#pragma once

#include "ntkernel/ke.h"

// Object manager.
#define OBJ_INHERIT 0x00000002
#define OBJ_PERMANENT 0x00000010
#define OBJ_EXCLUSIVE 0x00000020
#define OBJ_CASE_INSENSITIVE 0x00000040
#define OBJ_OPENIF 0x00000080
#define OBJ_OPENLINK 0x00000100
// Places the handle in the system's handle table. Without it the handle belongs to the current
// process, whose user code could use or close it.
#define OBJ_KERNEL_HANDLE 0x00000200
#define OBJ_FORCE_ACCESS_CHECK 0x00000400

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

// Stores the pointers without copying, so the name and the descriptor must outlive the use of the
// attributes.
inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags, HANDLE root,
                                       PSECURITY_DESCRIPTOR securityDescriptor)
{
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    // With a null root the name must be a full path; otherwise it is relative to that directory.
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = securityDescriptor;
    // Has no parameter of its own, so it is cleared here; a record on the stack would otherwise
    // carry a stray pointer.
    attributes->SecurityQualityOfService = NULL;
}

typedef struct _OBJECT_TYPE* POBJECT_TYPE;
typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;
typedef struct _ACCESS_STATE* PACCESS_STATE;

// Each variable points to a pointer to the type, so callers pass *IoFileObjectType where a
// POBJECT_TYPE is wanted.
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* PsProcessType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* ExEventObjectType;

// Success takes a reference that the caller must give back with ObDereferenceObject; closing the
// handle does not release it. For a handle from user mode, pass UserMode so that its access is
// checked.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation);
NTSTATUS ObReferenceObjectByPointer(PVOID object, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                    KPROCESSOR_MODE accessMode);
LONG_PTR FASTCALL ObfReferenceObject(PVOID object);
LONG_PTR FASTCALL ObfDereferenceObject(PVOID object);
#define ObReferenceObject(object) ObfReferenceObject(object)
#define ObDereferenceObject(object) ObfDereferenceObject(object)
// The new handle is separate from the caller's reference and needs its own ZwClose.
NTSTATUS ObOpenObjectByPointer(PVOID object, ULONG handleAttributes, PACCESS_STATE passedAccessState,
                               ACCESS_MASK desiredAccess, POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode,
                               PHANDLE handle);
VOID ObMakeTemporaryObject(PVOID object);
NTSTATUS ZwClose(HANDLE handle);
NTSTATUS ZwCreateDirectoryObject(PHANDLE directoryHandle, ACCESS_MASK desiredAccess,
                                 POBJECT_ATTRIBUTES objectAttributes);
// Undoes OBJ_PERMANENT by handle, where ObMakeTemporaryObject takes the object itself. The name
// then disappears once the last handle is closed.
NTSTATUS ZwMakeTemporaryObject(HANDLE handle);

// Waits for an object named by a handle (a file handle is signalled once no
// I/O on it is outstanding).
NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);
