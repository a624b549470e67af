// The wrappers that only bind and forward. Those marked OX_OWN_STEPS in the
// table are written beside their extra work: framecalls.cpp,
// recordcalls.cpp, editcalls.cpp, dialogcalls.cpp.
#include "binding/hostcalls.h"

#define OX_DEFINE_OX_OWN_STEPS(name, result, ...)
#define OX_DEFINE_OX_FORWARD(name, result, ...)                     \
    result OX_CDECL name(OX_PARAMS(__VA_ARGS__) uint32_t version) { \
        return oxbind::name::call(OX_NAMES(__VA_ARGS__) version);   \
    }

extern "C" {
#define OX_FN(name, result, fallback, also, ...) OX_DEFINE_##also(name, result __VA_OPT__(, ) __VA_ARGS__)
#include "binding/hostfunctions.inc"
#undef OX_FN
}
