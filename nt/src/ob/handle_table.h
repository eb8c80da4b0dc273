// A process's handle table. A handle is looked up, as every request
// through it does, without the table's lock: each entry has a lock of its
// own, held while the entry is read and its object referenced, or while
// it is filled or emptied. Values of closed handles are given out again,
// as NT does.
#pragma once

#include "ntkernel.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace nt {

struct HandleEntry {
    PVOID object = nullptr;
    ACCESS_MASK grantedAccess = 0;
    ULONG attributes = 0;
    KPROCESSOR_MODE creatorMode = KernelMode;
};

class HandleTable {
public:
    HandleTable() = default;
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Takes a handle reference on the object (pointer and handle counts);
    // null, taking nothing, when the table is full.
    HANDLE Insert(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, KPROCESSOR_MODE creatorMode,
                  bool kernelHandle);
    // Finds an entry and references its object; false when the handle is unknown.
    bool Lookup(HANDLE handle, HandleEntry* entry);
    // Takes the entry out; the caller drops the handle reference.
    bool Remove(HANDLE handle, HandleEntry* entry);
    // Every entry, for the verifier and for process teardown.
    std::vector<std::pair<HANDLE, HandleEntry>> Entries();

private:
    struct Slot {
        std::atomic<bool> held{false};
        bool used = false;
        HandleEntry entry;
    };
    static constexpr size_t SlotsPerChunk = 256;
    static constexpr size_t MostChunks = 4096;
    struct Chunk {
        std::array<Slot, SlotsPerChunk> slots;
    };

    // The slot of a handle value, and its index; null for one never given out.
    Slot* SlotOf(HANDLE handle, size_t* index = nullptr) const;
    static void Hold(Slot& slot);
    static void LetGo(Slot& slot) { slot.held.store(false, std::memory_order_release); }

    // Chunks are added under lock_ and kept until the table goes.
    std::array<std::atomic<Chunk*>, MostChunks> chunks_{};
    std::mutex lock_; // guards slotsMade_ and freeSlots_, and adding chunks
    size_t slotsMade_ = 0;
    std::vector<size_t> freeSlots_;
};

// Kernel handles carry these high bits, so user code cannot name them.
constexpr ULONG_PTR KernelHandleBits = ~ULONG_PTR(0x7FFFFFFF);
inline bool IsKernelHandle(HANDLE handle)
{
    return (reinterpret_cast<ULONG_PTR>(handle) & KernelHandleBits) == KernelHandleBits;
}

// The handle table of a process. Processes belong to the process manager,
// which answers this for the object manager.
HandleTable& HandleTableOf(PEPROCESS process);

// Handle operations in the context of the current thread.
NTSTATUS CreateHandle(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, KPROCESSOR_MODE mode, PHANDLE handle);
NTSTATUS ReferenceByHandle(HANDLE handle, KPROCESSOR_MODE mode, PVOID* object, HandleEntry* entry);
NTSTATUS CloseHandle(HANDLE handle, KPROCESSOR_MODE mode);
// Drops one handle reference of an object taken out of a table.
void ReleaseHandleReference(PVOID object);

} // namespace nt
