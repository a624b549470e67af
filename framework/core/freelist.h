// Free lists for what one command makes and drops by the thousand: notes,
// note entries, entry cells, and the pointer arrays of every collection.
// A dropped block goes back to its list, never to the heap, so a list holds
// at most as many blocks as were alive at once, and after the first cells
// of a command no heap call is made per cell, entry or note. Everything is
// single-threaded, as the whole library is.
//
// OCReleaseFreeLists() gives every kept block back to the heap; the DLL
// calls it when it is unloaded, so that a host that loads and unloads the
// plug-in does not accumulate them.
//
// Under AddressSanitizer every block goes to the general heap instead, so
// that a use of a dropped object or array is still caught. A checking tool
// asks for the same in any build with the environment variable
// ORVANE_FREELISTS=off, read once when the library loads: every block then
// comes from and goes to the heap and nothing is pooled or reused, so that
// a page heap or a sanitizer sees each block. Without the variable (or with
// any other value) behaviour and heap calls are the default.
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOCFreeListsPooledBuild = false;
#else
constexpr bool kOCFreeListsPooledBuild = true;
#endif

namespace ocfreelist {
// Remembers a list's drain function, to be run by OCReleaseFreeLists.
void registerDrain(void (*drain)());
// False when ORVANE_FREELISTS=off was set when the library loaded.
extern const bool gPoolingAllowed;
}  // namespace ocfreelist

// Whether dropped blocks are kept for reuse in this library lifetime.
inline bool OCFreeListsPooled() { return kOCFreeListsPooledBuild && ocfreelist::gPoolingAllowed; }

// Returns every block kept by any free list to the heap.
void OCReleaseFreeLists();

template <class T> class OCFreeList {
public:
    static void* allocate(std::size_t size) {
        if (OCFreeListsPooled() && size == sizeof(T) && _head != nullptr) {
            Block* block = _head;
            _head = block->next;
            return block;
        }
        return ::operator new(size < sizeof(Block) ? sizeof(Block) : size);
    }
    static void release(void* pointer, std::size_t size) noexcept {
        if (pointer == nullptr) return;
        if (!OCFreeListsPooled() || size != sizeof(T)) {
            ::operator delete(pointer);
            return;
        }
        if (!_registered) {
            _registered = true;
            ocfreelist::registerDrain(&drain);
        }
        auto* block = static_cast<Block*>(pointer);
        block->next = _head;
        _head = block;
    }
    static void drain() {
        while (_head != nullptr) {
            Block* block = _head;
            _head = block->next;
            ::operator delete(block);
        }
    }
    // How many blocks the list keeps now (walks the list: for tests).
    static int kept() {
        int n = 0;
        for (Block* block = _head; block != nullptr; block = block->next) n++;
        return n;
    }

private:
    struct Block {
        Block* next;
    };
    static inline Block* _head = nullptr;
    static inline bool _registered = false;
};

// Gives a class its own free-listed operator new and delete.
#define OC_FREE_LISTED(Class)                                                                          \
    static void* operator new(std::size_t size) { return OCFreeList<Class>::allocate(size); }         \
    static void operator delete(void* pointer, std::size_t size) noexcept {                           \
        OCFreeList<Class>::release(pointer, size);                                                     \
    }

// Pointer arrays by size class: a collection's array always holds a
// multiple of 10 slots; arrays up to kPooledSlots slots are kept per size,
// larger ones come from and go to the heap.
class OCPointerArrays {
public:
    static constexpr int kStep = 10;
    static constexpr int kPooledSlots = 200;

    static void** allocate(int slots) {
        const int sizeClass = classOf(slots);
        if (OCFreeListsPooled() && sizeClass >= 0 && _heads[sizeClass] != nullptr) {
            void** array = _heads[sizeClass];
            _heads[sizeClass] = static_cast<void**>(array[0]);
            return array;
        }
        return static_cast<void**>(::operator new(sizeof(void*) * static_cast<std::size_t>(slots)));
    }
    static void release(void** array, int slots) noexcept {
        if (array == nullptr) return;
        const int sizeClass = classOf(slots);
        if (!OCFreeListsPooled() || sizeClass < 0) {
            ::operator delete(array);
            return;
        }
        if (!_registered) {
            _registered = true;
            ocfreelist::registerDrain(&drain);
        }
        array[0] = _heads[sizeClass];
        _heads[sizeClass] = array;
    }
    static void drain() {
        for (void**& head : _heads) {
            while (head != nullptr) {
                void** array = head;
                head = static_cast<void**>(array[0]);
                ::operator delete(array);
            }
        }
    }

    // How many arrays of that many slots the lists keep now (for tests).
    static int kept(int slots) {
        const int sizeClass = classOf(slots);
        int n = 0;
        if (sizeClass < 0) return 0;
        for (void** array = _heads[sizeClass]; array != nullptr; array = static_cast<void**>(array[0])) n++;
        return n;
    }

private:
    // The list for a size, or -1 for a size that is not kept.
    static int classOf(int slots) {
        if (slots <= 0 || slots > kPooledSlots || slots % kStep != 0) return -1;
        return slots / kStep - 1;
    }
    static inline void** _heads[kPooledSlots / kStep] = {};
    static inline bool _registered = false;
};
