// Owns one counted reference to a kernel object.
#pragma once

#include "ntkernel.h"

class ObjectReference {
public:
    ObjectReference() = default;
    ~ObjectReference() { ReleaseReference(); }
    ObjectReference(const ObjectReference&) = delete;
    ObjectReference& operator=(const ObjectReference&) = delete;

    PVOID Get() const { return object_; }
    BOOLEAN IsHeld() const { return object_ != nullptr; }
    NTSTATUS ReferenceByHandle(HANDLE handle, ACCESS_MASK desiredAccess, KPROCESSOR_MODE accessMode,
                               POBJECT_TYPE objectType);
    VOID ReleaseReference();
    // Waits on the object in kernel mode; -1 waits for ever. 0 when nothing is held.
    NTSTATUS WaitFor(LONG milliseconds, BOOLEAN alertable, KWAIT_REASON waitReason);

private:
    PVOID object_ = nullptr;
};
