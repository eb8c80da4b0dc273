/*
 * Allocates, counts and frees objects, keeping each header a fixed distance in front of its body
 * so that either leads to the other. CreateObject enters the header in a locked set of live
 * objects and the last DereferenceObject takes it out, which lets IsLiveObject judge a pointer by
 * its address. Kinds are also mapped to public type pointers here, and full names are built
 * through parent directories.
 */
#include "ob/object.h"

#include "ob/directory.h"
#include "rtl/text.h"
#include "verifier/verifier_state.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace nt {
namespace {

// Rounded up to a multiple of 16, so 100 bytes would become 112; the body then keeps the alignment
// of the block.
constexpr size_t HeaderSpace = (sizeof(ObjectHeader) + 15) & ~size_t(15);

std::mutex& LiveLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_set<ObjectHeader*>& LiveSet()
{
    static std::unordered_set<ObjectHeader*> live;
    return live;
}

} // namespace

PVOID CreateObject(const ObjectKind& kind, size_t bodySize, std::unique_ptr<ObjectState> state)
{
    void* memory = std::aligned_alloc(16, (HeaderSpace + bodySize + 15) & ~size_t(15));
    auto* header = new (memory) ObjectHeader;
    header->kind = &kind;
    header->state = std::move(state);
    header->bodySize = bodySize;
    PVOID body = static_cast<PUCHAR>(memory) + HeaderSpace;
    std::memset(body, 0, bodySize);
    std::lock_guard guard(LiveLock());
    LiveSet().insert(header);
    return body;
}

ObjectHeader* HeaderOf(PVOID body)
{
    return reinterpret_cast<ObjectHeader*>(static_cast<PUCHAR>(body) - HeaderSpace);
}

bool IsLiveObject(PVOID body)
{
    if (body == nullptr) {
        return false;
    }
    // Only the address is computed and looked up, so a pointer to freed memory can be asked about
    // without reading it.
    std::lock_guard guard(LiveLock());
    return LiveSet().count(HeaderOf(body)) != 0;
}

void ReferenceObject(PVOID body)
{
    HeaderOf(body)->pointerCount.fetch_add(1);
}

void DereferenceObject(PVOID body)
{
    ObjectHeader* header = HeaderOf(body);
    long remaining = header->pointerCount.fetch_sub(1) - 1;
    if (remaining > 0) {
        return;
    }
    if (remaining < 0) {
        Violation("object reference count of " + NarrowName(body) + " dropped below zero");
        return;
    }
    // The header and body are still whole here and the live lock is free, so the procedure may
    // release other objects, which takes that lock.
    if (header->kind->deleteProcedure != nullptr) {
        header->kind->deleteProcedure(body);
    }
    {
        std::lock_guard guard(LiveLock());
        LiveSet().erase(header);
    }
    header->~ObjectHeader();
    std::free(header);
}

const ObjectKind* KindOf(PVOID body)
{
    return HeaderOf(body)->kind;
}

std::u16string FullNameOf(PVOID body)
{
    ObjectHeader* header = HeaderOf(body);
    if (header->parent == nullptr) {
        return header->name.empty() ? u"" : header->name;
    }
    std::u16string parentName = header->parent->FullName();
    // The root's name is itself a backslash, so adding another separator would give "\\Device".
    if (parentName == u"\\") {
        return u"\\" + header->name;
    }
    return parentName + u"\\" + header->name;
}

void VisitLiveObjects(void (*visit)(ObjectHeader*, PVOID body, void* context), void* context)
{
    // The lock is held during each visit and is not recursive: a visitor must not create objects,
    // call IsLiveObject or drop a last reference.
    std::lock_guard guard(LiveLock());
    for (ObjectHeader* header : LiveSet()) {
        visit(header, reinterpret_cast<PUCHAR>(header) + HeaderSpace, context);
    }
}

void ReleaseAllObjects()
{
    std::unordered_set<ObjectHeader*> live;
    {
        // Emptying the set first lets the state destructors run without the lock; one that calls
        // IsLiveObject is told false instead of blocking.
        std::lock_guard guard(LiveLock());
        live.swap(LiveSet());
    }
    for (ObjectHeader* header : live) {
        header->~ObjectHeader();
        std::free(header);
    }
}

namespace {
struct TypeHandle {
    const ObjectKind* kind;
};
// The address of an entry serves as the public type value. KindOfTypeHandle only compares
// addresses, so it can be given any pointer value.
TypeHandle typeHandles[] = {{&DirectoryKind}, {&SymbolicLinkKind}, {&DeviceKind}, {&DriverKind}, {&FileKind},
                            {&ProcessKind},   {&ThreadKind},       {&EventKind},  {&SectionKind}};
} // namespace

POBJECT_TYPE TypeHandleOf(const ObjectKind& kind)
{
    for (TypeHandle& handle : typeHandles) {
        if (handle.kind == &kind) {
            return reinterpret_cast<POBJECT_TYPE>(&handle);
        }
    }
    return nullptr;
}

const ObjectKind* KindOfTypeHandle(POBJECT_TYPE type)
{
    for (TypeHandle& handle : typeHandles) {
        if (reinterpret_cast<POBJECT_TYPE>(&handle) == type) {
            return handle.kind;
        }
    }
    return nullptr;
}

std::string NarrowName(PVOID body)
{
    std::u16string name = FullNameOf(body);
    if (name.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "unnamed %s object %p", KindOf(body)->name, body);
        return text;
    }
    return Narrow(name);
}

} // namespace nt
