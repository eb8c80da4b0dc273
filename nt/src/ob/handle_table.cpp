/*
 * Turns objects into handle values and back. CreateHandle chooses between the system process's
 * table and the current process's; later calls choose again from the high bits of the value. Slot
 * indexes are reserved and returned under the table lock, while a slot's contents are read and
 * changed under its own flag. Remove advances the generation before the index returns to the free
 * queue, so an older value fails the comparison in Lookup and Remove.
 */
#include "ob/handle_table.h"

#include "ke/kernel_state.h"
#include "ob/name_lookup.h"
#include "ob/object.h"

#include <thread>

namespace nt {

HandleTable::~HandleTable()
{
    for (auto& chunk : chunks_) {
        delete chunk.load(std::memory_order_relaxed);
    }
}

// An entry is held for a few instructions: its waiter polls with pause. A
// holder that has not let go after this many polls lost its processor in
// between; the waiter then offers its own so that the holder can finish.
void HandleTable::Hold(Slot& slot)
{
    constexpr int PausingPolls = 256;
    while (slot.held.exchange(true, std::memory_order_acquire)) {
        for (int poll = 0; slot.held.load(std::memory_order_relaxed); ++poll) {
            if (poll < PausingPolls) {
                __builtin_ia32_pause();
            } else {
                std::this_thread::yield();
            }
        }
    }
}

ULONG_PTR HandleTable::ValueOf(size_t index, ULONG generation)
{
    // Index 5 with generation 2 gives (2 * 1048576 + 6) * 4 = 8388632. Multiplying by four leaves
    // the two low bits clear, which SlotOf demands.
    return ((ULONG_PTR(generation) << IndexBits) | (index + 1)) * 4;
}

HandleTable::Slot& HandleTable::SlotAt(size_t index) const
{
    // The chunk must exist already, since nothing here tests for null; callers pass indexes below
    // slotsMade_. Index 600 lands in chunk 2, slot 88.
    return chunks_[index / SlotsPerChunk].load(std::memory_order_acquire)->slots[index % SlotsPerChunk];
}

HandleTable::Slot* HandleTable::SlotOf(HANDLE handle, size_t* index, ULONG* generation) const
{
    // With the kernel bits masked off, both sorts of handle decode alike: 8388632 / 4 = 2097158,
    // whose low 20 bits are 6, hence index 5, and whose upper part is generation 2.
    ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle) & ~KernelHandleBits;
    if (value % 4 != 0) {
        return nullptr;
    }
    ULONG_PTR number = value / 4;
    size_t at = number & ((size_t(1) << IndexBits) - 1);
    if (at == 0) {
        return nullptr;
    }
    --at;
    // A null chunk means that no index in its range was handed out. An unused slot of a present
    // chunk is still returned; callers refuse it by its used flag.
    Chunk* chunk = chunks_[at / SlotsPerChunk].load(std::memory_order_acquire);
    if (chunk == nullptr) {
        return nullptr;
    }
    *index = at;
    *generation = ULONG(number >> IndexBits);
    return &chunk->slots[at % SlotsPerChunk];
}

HANDLE HandleTable::Insert(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, KPROCESSOR_MODE creatorMode,
                           bool kernelHandle)
{
    size_t index = 0;
    {
        // The lock covers only the choice of index. Once taken, the index belongs to this call
        // alone, so the slot can be filled after the lock is released.
        std::lock_guard guard(lock_);
        if (!freeSlots_.empty()) {
            index = freeSlots_.front();
            freeSlots_.pop_front();
        } else {
            if (slotsMade_ == MostSlots) {
                return nullptr;
            }
            index = slotsMade_++;
            // Indexes grow one by one, so 0, 256, 512 and so on are the ones that find their chunk
            // missing. The release store pairs with the acquire load in SlotOf, which runs without
            // the lock and must see constructed slots.
            if (index % SlotsPerChunk == 0) {
                chunks_[index / SlotsPerChunk].store(new Chunk, std::memory_order_release);
            }
        }
    }
    ObjectHeader* header = HeaderOf(object);
    // Both counts rise before the slot is marked used, because from then on a close on another
    // thread can match it and drop them.
    header->handleCount.fetch_add(1);
    header->pointerCount.fetch_add(1);
    Slot& slot = SlotAt(index);
    Hold(slot);
    slot.entry = {object, grantedAccess, attributes, creatorMode};
    slot.used = true;
    ULONG_PTR value = ValueOf(index, slot.generation);
    LetGo(slot);
    return reinterpret_cast<HANDLE>(kernelHandle ? (value | KernelHandleBits) : value);
}

bool HandleTable::Lookup(HANDLE handle, HandleEntry* entry)
{
    size_t index = 0;
    ULONG generation = 0;
    Slot* slot = SlotOf(handle, &index, &generation);
    if (slot == nullptr) {
        return false;
    }
    // Holding the slot across the test and the reference keeps Remove from emptying the entry in
    // between, after which the object could be freed.
    Hold(*slot);
    bool found = slot->used && slot->generation == generation;
    if (found) {
        // The entry holds the handle's reference until it is emptied.
        ReferenceObject(slot->entry.object);
        *entry = slot->entry;
    }
    LetGo(*slot);
    return found;
}

bool HandleTable::Remove(HANDLE handle, HandleEntry* entry)
{
    size_t index = 0;
    ULONG generation = 0;
    Slot* slot = SlotOf(handle, &index, &generation);
    if (slot == nullptr) {
        return false;
    }
    Hold(*slot);
    bool found = slot->used && slot->generation == generation;
    if (found) {
        *entry = slot->entry;
        slot->entry = {};
        slot->used = false;
        // Generations run from 0 to 511 and then wrap to 0, so a slot repeats a value only after
        // 512 closes.
        slot->generation = (slot->generation + 1) % (ULONG(1) << GenerationBits);
    }
    LetGo(*slot);
    // The slot is let go before the table lock is taken. Entries takes the two in the opposite
    // order, so nesting them here could deadlock.
    if (found) {
        std::lock_guard guard(lock_);
        freeSlots_.push_back(index);
    }
    return found;
}

std::vector<std::pair<HANDLE, HandleEntry>> HandleTable::Entries()
{
    // The copied entries carry no references of their own. A slot reserved by Insert but not yet
    // filled is skipped as unused.
    std::lock_guard guard(lock_);
    std::vector<std::pair<HANDLE, HandleEntry>> result;
    for (size_t index = 0; index < slotsMade_; ++index) {
        Slot& slot = SlotAt(index);
        Hold(slot);
        if (slot.used) {
            result.emplace_back(reinterpret_cast<HANDLE>(ValueOf(index, slot.generation)), slot.entry);
        }
        LetGo(slot);
    }
    return result;
}

namespace {

// Kernel handles live in the system process; others in the caller's process.
HandleTable& TableFor(HANDLE handle)
{
    if (IsKernelHandle(handle)) {
        return HandleTableOf(Kernel().systemProcess);
    }
    return HandleTableOf(PsGetCurrentProcess());
}

} // namespace

NTSTATUS CreateHandle(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, KPROCESSOR_MODE mode, PHANDLE handle)
{
    // The attribute counts only for kernel mode; a user-mode request that sets it gets an ordinary
    // handle in the current process's table.
    bool kernelHandle = (attributes & OBJ_KERNEL_HANDLE) != 0 && mode == KernelMode;
    PEPROCESS owner = kernelHandle ? Kernel().systemProcess : PsGetCurrentProcess();
    *handle = HandleTableOf(owner).Insert(object, grantedAccess, attributes, mode, kernelHandle);
    return *handle != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS ReferenceByHandle(HANDLE handle, KPROCESSOR_MODE mode, PVOID* object, HandleEntry* entry)
{
    if (handle == nullptr || (IsKernelHandle(handle) && mode != KernelMode)) {
        return STATUS_INVALID_HANDLE;
    }
    HandleEntry found;
    if (!TableFor(handle).Lookup(handle, &found)) {
        return STATUS_INVALID_HANDLE;
    }
    *object = found.object;
    if (entry != nullptr) {
        *entry = found;
    }
    return STATUS_SUCCESS;
}

void ReleaseHandleReference(PVOID object)
{
    ObjectHeader* header = HeaderOf(object);
    // fetch_sub returns the count before the drop, so 1 marks the last handle. The pointer
    // reference goes last because the callback and the removal still use the object.
    if (header->handleCount.fetch_sub(1) == 1) {
        if (header->kind->lastHandleClosed != nullptr) {
            header->kind->lastHandleClosed(object);
        }
        if (!header->permanent) {
            RemoveFromNamespace(object);
        }
    }
    DereferenceObject(object);
}

NTSTATUS CloseHandle(HANDLE handle, KPROCESSOR_MODE mode)
{
    if (handle == nullptr || (IsKernelHandle(handle) && mode != KernelMode)) {
        return STATUS_INVALID_HANDLE;
    }
    HandleEntry entry;
    if (!TableFor(handle).Remove(handle, &entry)) {
        return STATUS_INVALID_HANDLE;
    }
    // Remove has released its locks by now, so the last-handle callback can itself use the table.
    ReleaseHandleReference(entry.object);
    return STATUS_SUCCESS;
}

} // namespace nt
