// Object headers: every object of the platform sits behind a small header
// with its reference counts, its type and its place in the namespace.
#pragma once

#include "ntkernel.h"

#include <atomic>
#include <memory>
#include <string>

namespace nt {

class Directory;

// Platform-side state of an object, kept apart from the NT-visible body.
class ObjectState {
public:
    virtual ~ObjectState() = default;
};

struct ObjectKind {
    const char* name;
    // Runs when the last pointer reference goes; the header is freed after it.
    void (*deleteProcedure)(PVOID body);
    // Runs when the last handle goes (files send their cleanup request here).
    void (*lastHandleClosed)(PVOID body);
};

struct ObjectHeader {
    std::atomic<long> pointerCount{1};
    std::atomic<long> handleCount{0};
    // References taken through the public Ob* routines: what the verifier
    // holds the driver to.
    std::atomic<long> externalReferences{0};
    const ObjectKind* kind = nullptr;
    std::u16string name;
    Directory* parent = nullptr;
    bool permanent = false;
    bool caseInsensitive = true;
    std::unique_ptr<ObjectState> state;
    size_t bodySize = 0;
    // The body follows, aligned to 16 bytes.
};

// Creates an object of `bodySize` zeroed bytes with one pointer reference.
PVOID CreateObject(const ObjectKind& kind, size_t bodySize, std::unique_ptr<ObjectState> state = nullptr);
ObjectHeader* HeaderOf(PVOID body);
bool IsLiveObject(PVOID body);
void ReferenceObject(PVOID body);
void DereferenceObject(PVOID body);
const ObjectKind* KindOf(PVOID body);
std::u16string FullNameOf(PVOID body);
// The full name as host text, or the kind and address of an unnamed object.
std::string NarrowName(PVOID body);

template <class State>
State& StateOf(PVOID body)
{
    return static_cast<State&>(*HeaderOf(body)->state);
}

// The kinds the platform knows.
extern const ObjectKind DirectoryKind;
extern const ObjectKind SymbolicLinkKind;
extern const ObjectKind DeviceKind;
extern const ObjectKind DriverKind;
extern const ObjectKind FileKind;
extern const ObjectKind ProcessKind;
extern const ObjectKind ThreadKind;
extern const ObjectKind EventKind;
extern const ObjectKind SectionKind;

// Maps the public POBJECT_TYPE values to kinds and back; a value that is no
// type of the kernel's has no kind.
POBJECT_TYPE TypeHandleOf(const ObjectKind& kind);
const ObjectKind* KindOfTypeHandle(POBJECT_TYPE type);

// Every object alive, for the verifier's reports.
void VisitLiveObjects(void (*visit)(ObjectHeader*, PVOID body, void* context), void* context);
// Frees every object at power-off, without running delete procedures.
void ReleaseAllObjects();

} // namespace nt
