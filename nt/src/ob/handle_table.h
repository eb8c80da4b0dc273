// A process's handle table. A handle is looked up, as every request
// through it does, without the table's lock: each entry has a lock of its
// own, held while the entry is read and its object referenced, or while
// it is filled or emptied. Entries of closed handles are given out again,
// the longest free first, but each time under a new value: a value carries
// its entry's generation, so a handle used after it was closed is refused
// rather than naming whatever handle took its entry since.
#pragma once

#include "ntkernel.h"

#include <array>
#include <atomic>
#include <deque>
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
        // Counts the handles the slot has held, in GenerationBits.
        ULONG generation = 0;
        HandleEntry entry;
    };
    static constexpr size_t SlotsPerChunk = 256;
    static constexpr size_t MostChunks = 4096;
    struct Chunk {
        std::array<Slot, SlotsPerChunk> slots;
    };
    // A value is four times a number whose low IndexBits are the slot's
    // index plus one (never zero) and whose next GenerationBits are the
    // slot's generation, so that with the kernel bit it fits 32 bits.
    static constexpr int IndexBits = 20;
    static constexpr int GenerationBits = 9;
    static constexpr size_t MostSlots = (size_t(1) << IndexBits) - 1;
    static_assert(MostSlots <= MostChunks * SlotsPerChunk);
    static_assert(2 + IndexBits + GenerationBits <= 31, "a value leaves the kernel bit clear");

    static ULONG_PTR ValueOf(size_t index, ULONG generation);
    // The slot a handle value names, its index and the generation the
    // value carries; null for a slot never given out.
    Slot* SlotOf(HANDLE handle, size_t* index, ULONG* generation) const;
    Slot& SlotAt(size_t index) const;
    static void Hold(Slot& slot);
    static void LetGo(Slot& slot) { slot.held.store(false, std::memory_order_release); }

    // Chunks are added under lock_ and kept until the table goes.
    std::array<std::atomic<Chunk*>, MostChunks> chunks_{};
    std::mutex lock_; // guards slotsMade_ and freeSlots_, and adding chunks
    size_t slotsMade_ = 0;
    // Oldest first, so that a value comes back as late as it can.
    std::deque<size_t> freeSlots_;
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
