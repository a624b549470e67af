// A free list of same-sized blocks for framework objects that are made and
// dropped by the thousand during one command (notes, note entries). Blocks
// return to the list, never to the heap, so the list holds at most as many
// blocks as were alive at once. Single-threaded, as the whole library is.
//
// Under AddressSanitizer every object goes to the general heap instead, so
// that a use of a dropped object is still caught.
#pragma once

#include <cstddef>
#include <new>

template <class T> class OCFreeList {
public:
    static void* allocate(std::size_t size) {
        if (kPooled && size == sizeof(T) && _head != nullptr) {
            Block* block = _head;
            _head = block->next;
            return block;
        }
        return ::operator new(size < sizeof(Block) ? sizeof(Block) : size);
    }
    static void release(void* pointer, std::size_t size) noexcept {
        if (pointer == nullptr) return;
        if (!kPooled || size != sizeof(T)) {
            ::operator delete(pointer);
            return;
        }
        auto* block = static_cast<Block*>(pointer);
        block->next = _head;
        _head = block;
    }

private:
    struct Block {
        Block* next;
    };
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kPooled = false;
#else
    static constexpr bool kPooled = true;
#endif
    static inline Block* _head = nullptr;
};

// Gives a class its own free-listed operator new and delete.
#define OC_FREE_LISTED(Class)                                                                          \
    static void* operator new(std::size_t size) { return OCFreeList<Class>::allocate(size); }         \
    static void operator delete(void* pointer, std::size_t size) noexcept {                           \
        OCFreeList<Class>::release(pointer, size);                                                     \
    }
