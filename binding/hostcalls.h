// Binding and calling one host function, shared by every wrapper.
//
// oxbind::<export name>::call(...) is the plain wrapper behaviour: bind on
// the first call (one lookup per library lifetime, also when it fails),
// answer the fallback when the host lacks the function, otherwise narrow,
// call and widen. bound() answers the kept pointer, for wrappers whose own
// steps depend on whether the host has the function.
#pragma once

#include <type_traits>

#include "binding/orvanepdk.h"

namespace oxbind {

// The host function of that name, or null.
FARPROC lookup(const char* name);

struct NoFallback {};  // the table gives no path: answer 0, or nothing
struct Nothing {};     // return at once; the function has no result

template <class R> inline R fallback(NoFallback) {
    if constexpr (!std::is_void_v<R>) return R{};
}
template <class R> inline R fallback(Nothing) {
    static_assert(std::is_void_v<R>, "only a function without result can fall back to nothing");
}
template <class R, class V> inline R fallback(V value) {
    if constexpr (std::is_pointer_v<R> && std::is_integral_v<V>) {
        return reinterpret_cast<R>(static_cast<uintptr_t>(value));
    } else {
        return static_cast<R>(value);
    }
}

template <class R, class... A>
using RawFn = typename oxabi::RawResult<R>::type(OX_CDECL*)(typename oxabi::Raw<A>::type..., uint32_t);

template <class R, class Fn, class... Raw> inline R forward(Fn fn, Raw... raw) {
    if constexpr (std::is_void_v<R>) {
        fn(raw...);
    } else {
        return oxabi::fromRaw<R>(fn(raw...));
    }
}

}  // namespace oxbind

#define OX_NO_FALLBACK oxbind::NoFallback{}
#define OX_NOTHING oxbind::Nothing{}

namespace oxbind {
#define OX_FN(name, result, fallbackValue, also, ...)                                                     \
    struct name {                                                                                         \
        using Fn = RawFn<result __VA_OPT__(, ) __VA_ARGS__>;                                              \
        static Fn bound() {                                                                               \
            static Fn fpProc = reinterpret_cast<Fn>(reinterpret_cast<void*>(lookup(#name)));              \
            return fpProc;                                                                                \
        }                                                                                                 \
        static result call(OX_PARAMS(__VA_ARGS__) uint32_t version) {                                    \
            Fn fn = bound();                                                                              \
            if (fn == nullptr) return fallback<result>(fallbackValue);                                    \
            return forward<result>(fn, OX_RAW_ARGS(__VA_ARGS__) version);                                 \
        }                                                                                                 \
    };
#include "binding/hostfunctions.inc"
#undef OX_FN
}  // namespace oxbind
