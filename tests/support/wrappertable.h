// Every OX_ wrapper as a row that a test can drive without knowing its
// signature: call it with sample arguments and see what it answered and
// what reached the host.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/hostcalls.h"
#include "host/host.h"

namespace wrappertable {

enum class Kind { None, I16, U16, U8, Word32 };

// What a wrapper answered, made comparable across result types.
struct Answer {
    Kind kind;
    int64_t value;        // the answer as a number (pointers as their address)
    const char* text;     // the answer when it is a text pointer, else null
};

// Pointer arguments point at this zeroed scratch block, so that wrappers
// which read through an address before the call (a record size, a frame)
// read zeros instead of faulting.
inline uint8_t* scratch() {
    alignas(8) static uint8_t block[1024];
    return block;
}

// Sample arguments with bits set where a narrow type keeps none: the host
// must receive exactly expectedRaw.
template <class T> T sample() {
    if constexpr (std::is_same_v<T, int16_t>) return static_cast<int16_t>(-32767);  // 0x8001
    else if constexpr (std::is_same_v<T, uint16_t>) return static_cast<uint16_t>(0x8001);
    else if constexpr (std::is_same_v<T, uint8_t>) return static_cast<uint8_t>(0xA5);
    else if constexpr (std::is_same_v<T, double>) return 2.5;
    else if constexpr (std::is_pointer_v<T>) {
        std::memset(scratch(), 0, 1024);
        return reinterpret_cast<T>(scratch());
    }
    else if constexpr (std::is_signed_v<T>) return static_cast<T>(-123456789);
    else return static_cast<T>(0x9ABCDEF0u);
}

template <class T> void appendExpectedRaw(std::vector<uint32_t>& words) {
    if constexpr (std::is_same_v<T, int16_t>) words.push_back(0xFFFF8001u);
    else if constexpr (std::is_same_v<T, uint16_t>) words.push_back(0x00008001u);
    else if constexpr (std::is_same_v<T, uint8_t>) words.push_back(0x000000A5u);
    else if constexpr (std::is_same_v<T, double>) {
        const double value = 2.5;
        uint32_t halves[2];
        std::memcpy(halves, &value, sizeof halves);
        words.push_back(halves[0]);
        words.push_back(halves[1]);
    } else if constexpr (std::is_pointer_v<T>) words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scratch())));
    else if constexpr (std::is_signed_v<T>) words.push_back(static_cast<uint32_t>(-123456789));
    else words.push_back(0x9ABCDEF0u);
}

template <class R> Kind kindOf() {
    if constexpr (std::is_void_v<R>) return Kind::None;
    else if constexpr (std::is_same_v<R, int16_t>) return Kind::I16;
    else if constexpr (std::is_same_v<R, uint16_t>) return Kind::U16;
    else if constexpr (std::is_same_v<R, uint8_t>) return Kind::U8;
    else return Kind::Word32;
}

// A class template, so that the argument types are given, never deduced.
template <class R, class... A> struct Caller {
    using Wrapper = R(OX_CDECL*)(A..., uint32_t);
    static Answer call(Wrapper wrapper, uint32_t version) {
        if constexpr (std::is_void_v<R>) {
            wrapper(sample<A>()..., version);
            return {Kind::None, 0, nullptr};
        } else {
            R result = wrapper(sample<A>()..., version);
            if constexpr (std::is_pointer_v<R>) {
                const char* text = nullptr;
                if constexpr (std::is_same_v<R, const char*>) text = result;
                return {Kind::Word32, static_cast<int64_t>(reinterpret_cast<uintptr_t>(result)), text};
            } else {
                return {kindOf<R>(), static_cast<int64_t>(result), nullptr};
            }
        }
    }
};

template <class... A> std::vector<uint32_t> expectedArgs(uint32_t version) {
    std::vector<uint32_t> words;
    (appendExpectedRaw<A>(words), ...);
    words.push_back(version);
    return words;
}

struct Row {
    const char* name;
    orvhost::Fn fn;
    void* wrapper;  // the wrapper's own address
    void* (*bound)();  // the pointer that the wrapper keeps (binds on first use)
    bool ownSteps;
    Answer (*call)(uint32_t version);
    std::vector<uint32_t> (*expected)(uint32_t version);
};

#define OX_OWN_OX_FORWARD false
#define OX_OWN_OX_OWN_STEPS true
#define OX_FN(name, result, fallback, also, ...)                                                             \
    Row{#name,                                                                                               \
        orvhost::Fn::name,                                                                                   \
        reinterpret_cast<void*>(&::name),                                                                    \
        []() { return reinterpret_cast<void*>(oxbind::name::bound()); },                                     \
        OX_OWN_##also,                                                                                       \
        [](uint32_t v) { return Caller<result __VA_OPT__(, ) __VA_ARGS__>::call(&::name, v); },         \
        [](uint32_t v) { return expectedArgs<__VA_ARGS__>(v); }},
inline const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
#include "binding/hostfunctions.inc"
    };
    return table;
}
#undef OX_FN
#undef OX_OWN_OX_FORWARD
#undef OX_OWN_OX_OWN_STEPS

}  // namespace wrappertable
