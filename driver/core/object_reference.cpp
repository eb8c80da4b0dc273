/*
 * Takes, waits on and drops one object reference; clearing the pointer on release makes a second
 * release do nothing.
 */
#include "driver/core/object_reference.h"

NTSTATUS ObjectReference::ReferenceByHandle(HANDLE handle, ACCESS_MASK desiredAccess, KPROCESSOR_MODE accessMode,
                                            POBJECT_TYPE objectType)
{
    return ObReferenceObjectByHandle(handle, desiredAccess, objectType, accessMode, &object_, nullptr);
}

VOID ObjectReference::ReleaseReference()
{
    if (object_ != nullptr) {
        ObDereferenceObject(object_);
        object_ = nullptr;
    }
}

NTSTATUS ObjectReference::WaitFor(LONG milliseconds, BOOLEAN alertable, KWAIT_REASON waitReason)
{
    if (object_ == nullptr) {
        return STATUS_SUCCESS;
    }
    // Handled apart, since the formula below would turn -1 into a positive, absolute time.
    if (milliseconds == -1) {
        return KeWaitForSingleObject(object_, waitReason, KernelMode, alertable, nullptr);
    }
    LARGE_INTEGER timeout;
    // Negative means relative, in 100 ns units: 250 ms becomes -2500000. Widening first avoids
    // 32-bit overflow.
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    return KeWaitForSingleObject(object_, waitReason, KernelMode, alertable, &timeout);
}
