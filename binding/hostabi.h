// The shapes in which a host function crosses the boundary, shared by the
// library's wrappers and the host stand-in, both generated from
// binding/hostfunctions.inc.
//
// Every argument travels as one 32-bit stack value (a double as two), and
// every 16-bit or 8-bit result comes back in a 32-bit register whose upper
// bits mean nothing. The raw signature of a host function therefore takes
// uint32_t (or double) per argument and answers uint32_t (or nothing).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Host records that cross by address. Their layouts live with the code
// that reads them.
struct EXTGF2005a;
// The record stays incomplete in this header. An argument such as EXENTRY* only has its address
// cast by toRaw, so neither the size nor the fields of the record are needed here.
struct EXENTRY;
// Completed in binding/hostrecords.h as a packed record of 20 bytes; code that reads its fields
// has to include that header too.
struct EREGION;
struct EEntryMetrics;
struct EMeasureMetrics;
// The keyword has to agree with the definition in binding/hostrecords.h, where this 8-byte key is
// a union. Declared as a struct here, the two would not compile together.
union EDataID;

namespace oxabi {

// Maps an argument type to the type it has in a raw signature. The primary template takes any type
// and answers uint32_t, so it rejects nothing by itself: a 64-bit integer also gets uint32_t here
// and is stopped only by the size check in toRaw.
template <class T> struct Raw { using type = uint32_t; };
// A double keeps its full 64 bits across the boundary. It fills two stack values but stays one C++
// parameter, so a function of (int16_t, double) plus the version has three parameters and takes 1
// + 2 + 1 = 4 stack values, which is 16 bytes.
template <> struct Raw<double> { using type = double; };

// Maps a result type to the return type of the raw function pointer that RawFn in
// binding/hostcalls.h builds. Reading the whole register as uint32_t leaves it to fromRaw to
// decide which bits count. A double result maps to uint32_t as well and is then refused by the
// size check in fromRaw.
template <class R> struct RawResult { using type = uint32_t; };
// With no answer there is nothing to convert: forward in binding/hostcalls.h makes such a call in
// its void branch and does not reach fromRaw.
template <> struct RawResult<void> { using type = void; };

// A typed argument as it crosses: 16- and 8-bit values widened by their
// own signedness, pointers and 32-bit integers unchanged.
template <class T> inline typename Raw<T>::type toRaw(T value) {
    // The test has to be if constexpr. Branches not taken are dropped for the given T, whereas a
    // plain if would still have to compile the pointer cast below for a double, which is an error.
    if constexpr (std::is_same_v<T, double>) {
        // Raw<double>::type is double too, so argument and return type agree and no bit changes.
        return value;
    } else if constexpr (std::is_pointer_v<T>) {
        // A pointer cannot be static_cast to an integer, hence the step through uintptr_t. The
        // outer cast keeps the whole address only where pointers are 32 bits wide, which is what
        // one stack value per pointer presumes.
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        // Stops a 64-bit integer at compile time. Without the check a value such as 0x100000002
        // would cross as 2, because the casts below keep only the low 32 bits.
        static_assert(sizeof(T) <= 4, "a host argument is at most 32 bits");
        // The inner cast widens to the 32-bit type of the same signedness, and the outer one only
        // relabels the bits. An int16_t of -1 becomes int32_t -1 and crosses as 0xFFFFFFFF, while
        // a uint16_t of 65535 crosses as 0x0000FFFF. Casting straight to uint32_t would give the
        // same numbers; the inner step spells out which extension is meant.
        return static_cast<uint32_t>(static_cast<std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>>(value));
    }
}

// A raw answer as the caller sees it: only the low bits of a 16- or 8-bit
// result count, widened by the result type's signedness.
template <class R> inline R fromRaw(uint32_t raw) {
    // Pointers need a branch of their own, since static_cast does not turn an integer into a
    // pointer.
    if constexpr (std::is_pointer_v<R>) {
        // Widening to uintptr_t first hands reinterpret_cast an integer of pointer width. A raw 0
        // becomes a null pointer.
        return reinterpret_cast<R>(static_cast<uintptr_t>(raw));
    } else {
        // One 32-bit register is all that arrives, so a double or a 64-bit integer could not be
        // rebuilt from it. Such a result type in the function table fails here, when the wrapper
        // is compiled.
        static_assert(sizeof(R) <= 4, "a host result is at most 32 bits");
        // A raw 0x1234FFFF answers -1 as int16_t and 65535 as uint16_t; the 0x1234 above is
        // dropped in both cases. As int32_t or uint32_t all the bits count.
        return static_cast<R>(raw);  // conversion to the narrower type keeps the low bits
    }
}

}  // namespace oxabi

// Preprocessor helpers that turn a list of argument types into a parameter
// list with names a1, a2, ... (each followed by a comma, so that the
// version parameter can follow an empty list). Up to 20 arguments.
#define OX_PP_CAT_(a, b) a##b
// The extra level is needed because ## pastes its operands before they are expanded. Passing
// through here first turns OX_PP_NARGS(int16_t, char*) into 2, so that the paste yields
// OX_PARAMS_2 and not a name containing the text OX_PP_NARGS.
#define OX_PP_CAT(a, b) OX_PP_CAT_(a, b)
// Answers whatever lands in the 21st position. The real arguments come first and push the
// descending numbers to the right: with two arguments, positions 3 to 23 hold 20 down to 0, so
// position 21 holds 2. With 21 arguments the last type itself would land there, and the pasted
// macro name would not exist.
#define OX_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, N, ...) N
// The comma before 20 appears only when there are arguments. If it were always written, an empty
// list would count as one empty argument and answer 1 instead of 0. Arguments are split at
// top-level commas, so a template type with two parameters would count as two; such a type has to
// come in under an alias.
#define OX_PP_NARGS(...) \
    OX_PP_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)

// OX_PARAMS(int16_t, char*) -> int16_t a1, char* a2,
#define OX_PARAMS(...) OX_PP_CAT(OX_PARAMS_, OX_PP_NARGS(__VA_ARGS__))(__VA_ARGS__)
// OX_RAW_PARAMS(int16_t, double) -> oxabi::Raw<int16_t>::type a1, oxabi::Raw<double>::type a2,
#define OX_RAW_PARAMS(...) OX_PP_CAT(OX_RAW_PARAMS_, OX_PP_NARGS(__VA_ARGS__))(__VA_ARGS__)
// OX_RAW_ARGS(int16_t, char*) -> oxabi::toRaw<int16_t>(a1), oxabi::toRaw<char*>(a2),
#define OX_RAW_ARGS(...) OX_PP_CAT(OX_RAW_ARGS_, OX_PP_NARGS(__VA_ARGS__))(__VA_ARGS__)
// OX_NAMES(int16_t, char*) -> a1, a2,
#define OX_NAMES(...) OX_PP_CAT(OX_NAMES_, OX_PP_NARGS(__VA_ARGS__))(__VA_ARGS__)

// The suffix is the count found by OX_PP_NARGS. An empty list emits nothing, not even a comma, so
// call(OX_PARAMS() uint32_t version) becomes call(uint32_t version).
#define OX_PARAMS_0()
// The comma after the last parameter obliges the user of the macro to write something behind it,
// as the wrappers do with uint32_t version. At the very end of a parameter list the expansion
// would not compile.
#define OX_PARAMS_1(t1) t1 a1,
// Type and name are written side by side, so each type must be one that can stand in front of its
// name. A function pointer or an array type has to be given through an alias.
#define OX_PARAMS_2(t1, t2) t1 a1, t2 a2,
// The names a1, a2 and so on are a convention shared by all four families: this one and
// OX_RAW_PARAMS declare them, OX_RAW_ARGS and OX_NAMES refer to them. A change of naming has to be
// made in all of them together.
#define OX_PARAMS_3(t1, t2, t3) t1 a1, t2 a2, t3 a3,
// Each row takes exactly as many types as its suffix says, so a count that does not fit the list
// is a preprocessor error and not a silently shortened parameter list.
#define OX_PARAMS_4(t1, t2, t3, t4) t1 a1, t2 a2, t3 a3, t4 a4,
#define OX_PARAMS_5(t1, t2, t3, t4, t5) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5,
#define OX_PARAMS_6(t1, t2, t3, t4, t5, t6) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6,
#define OX_PARAMS_7(t1, t2, t3, t4, t5, t6, t7) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7,
#define OX_PARAMS_8(t1, t2, t3, t4, t5, t6, t7, t8) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8,
#define OX_PARAMS_9(t1, t2, t3, t4, t5, t6, t7, t8, t9) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9,
#define OX_PARAMS_10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10,
#define OX_PARAMS_11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11,
#define OX_PARAMS_12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12,
#define OX_PARAMS_13(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12, t13 a13,
#define OX_PARAMS_14(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12, t13 a13, t14 a14,
#define OX_PARAMS_15(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12, t13 a13, t14 a14, t15 a15,
#define OX_PARAMS_16(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12, t13 a13, t14 a14, t15 a15, t16 a16,
#define OX_PARAMS_17(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12, t13 a13, t14 a14, t15 a15, t16 a16, t17 a17,
#define OX_PARAMS_18(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12, t13 a13, t14 a14, t15 a15, t16 a16, t17 a17, t18 a18,
#define OX_PARAMS_19(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18, t19) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12, t13 a13, t14 a14, t15 a15, t16 a16, t17 a17, t18 a18, t19 a19,
// The widest row, matching the 20 places in OX_PP_NARGS_. A function of 21 arguments would need a
// _21 row in each of the four families, one more place in OX_PP_NARGS_ and a leading 21 in the
// list that OX_PP_NARGS appends.
#define OX_PARAMS_20(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18, t19, t20) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, t9 a9, t10 a10, t11 a11, t12 a12, t13 a13, t14 a14, t15 a15, t16 a16, t17 a17, t18 a18, t19 a19, t20 a20,
// With no arguments the version is the only raw parameter left. This agrees with RawFn in
// binding/hostcalls.h, where an empty pack leaves just the uint32_t.
#define OX_RAW_PARAMS_0()
// Declares the parameters as they arrive after crossing. For an int16_t the body sees uint32_t a1
// and has to take the typed value out itself; oxabi::fromRaw<int16_t>(a1) does this, but it
// refuses a double, which needs no conversion anyway.
#define OX_RAW_PARAMS_1(t1) oxabi::Raw<t1>::type a1,
#define OX_RAW_PARAMS_2(t1, t2) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2,
// For (int16_t, double, char*) this gives uint32_t a1, double a2, uint32_t a3. The double takes
// two stack values yet only one name, so the numbering does not shift behind it.
#define OX_RAW_PARAMS_3(t1, t2, t3) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3,
#define OX_RAW_PARAMS_4(t1, t2, t3, t4) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4,
#define OX_RAW_PARAMS_5(t1, t2, t3, t4, t5) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5,
#define OX_RAW_PARAMS_6(t1, t2, t3, t4, t5, t6) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6,
#define OX_RAW_PARAMS_7(t1, t2, t3, t4, t5, t6, t7) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7,
#define OX_RAW_PARAMS_8(t1, t2, t3, t4, t5, t6, t7, t8) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8,
#define OX_RAW_PARAMS_9(t1, t2, t3, t4, t5, t6, t7, t8, t9) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9,
#define OX_RAW_PARAMS_10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10,
#define OX_RAW_PARAMS_11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11,
#define OX_RAW_PARAMS_12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12,
#define OX_RAW_PARAMS_13(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12, oxabi::Raw<t13>::type a13,
#define OX_RAW_PARAMS_14(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12, oxabi::Raw<t13>::type a13, oxabi::Raw<t14>::type a14,
#define OX_RAW_PARAMS_15(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12, oxabi::Raw<t13>::type a13, oxabi::Raw<t14>::type a14, oxabi::Raw<t15>::type a15,
#define OX_RAW_PARAMS_16(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12, oxabi::Raw<t13>::type a13, oxabi::Raw<t14>::type a14, oxabi::Raw<t15>::type a15, oxabi::Raw<t16>::type a16,
#define OX_RAW_PARAMS_17(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12, oxabi::Raw<t13>::type a13, oxabi::Raw<t14>::type a14, oxabi::Raw<t15>::type a15, oxabi::Raw<t16>::type a16, oxabi::Raw<t17>::type a17,
#define OX_RAW_PARAMS_18(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12, oxabi::Raw<t13>::type a13, oxabi::Raw<t14>::type a14, oxabi::Raw<t15>::type a15, oxabi::Raw<t16>::type a16, oxabi::Raw<t17>::type a17, oxabi::Raw<t18>::type a18,
#define OX_RAW_PARAMS_19(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18, t19) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12, oxabi::Raw<t13>::type a13, oxabi::Raw<t14>::type a14, oxabi::Raw<t15>::type a15, oxabi::Raw<t16>::type a16, oxabi::Raw<t17>::type a17, oxabi::Raw<t18>::type a18, oxabi::Raw<t19>::type a19,
// Together with the version this makes 21 parameters, and between 21 and 41 stack values depending
// on how many of the twenty are doubles.
#define OX_RAW_PARAMS_20(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18, t19, t20) oxabi::Raw<t1>::type a1, oxabi::Raw<t2>::type a2, oxabi::Raw<t3>::type a3, oxabi::Raw<t4>::type a4, oxabi::Raw<t5>::type a5, oxabi::Raw<t6>::type a6, oxabi::Raw<t7>::type a7, oxabi::Raw<t8>::type a8, oxabi::Raw<t9>::type a9, oxabi::Raw<t10>::type a10, oxabi::Raw<t11>::type a11, oxabi::Raw<t12>::type a12, oxabi::Raw<t13>::type a13, oxabi::Raw<t14>::type a14, oxabi::Raw<t15>::type a15, oxabi::Raw<t16>::type a16, oxabi::Raw<t17>::type a17, oxabi::Raw<t18>::type a18, oxabi::Raw<t19>::type a19, oxabi::Raw<t20>::type a20,
// Emits nothing, so that forward<result>(fn, OX_RAW_ARGS() version) becomes forward<result>(fn,
// version).
#define OX_RAW_ARGS_0()
// Expands to expressions, not declarations, and so belongs in a call inside a function whose
// parameters OX_PARAMS declared from the same type list. Naming t1 explicitly ties the widening to
// the type in the table.
#define OX_RAW_ARGS_1(t1) oxabi::toRaw<t1>(a1),
// C++ leaves open in which order the arguments of a call are evaluated. That does not matter here,
// since toRaw only converts its own value and has no side effects.
#define OX_RAW_ARGS_2(t1, t2) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2),
// With the types (int16_t, double, char*) and the values -2, 0.5 and null, the host function
// receives 0xFFFFFFFE, 0.5 and 0 ahead of the version.
#define OX_RAW_ARGS_3(t1, t2, t3) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3),
#define OX_RAW_ARGS_4(t1, t2, t3, t4) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4),
#define OX_RAW_ARGS_5(t1, t2, t3, t4, t5) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5),
#define OX_RAW_ARGS_6(t1, t2, t3, t4, t5, t6) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6),
#define OX_RAW_ARGS_7(t1, t2, t3, t4, t5, t6, t7) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7),
#define OX_RAW_ARGS_8(t1, t2, t3, t4, t5, t6, t7, t8) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8),
#define OX_RAW_ARGS_9(t1, t2, t3, t4, t5, t6, t7, t8, t9) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9),
#define OX_RAW_ARGS_10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10),
#define OX_RAW_ARGS_11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11),
#define OX_RAW_ARGS_12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12),
#define OX_RAW_ARGS_13(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12), oxabi::toRaw<t13>(a13),
#define OX_RAW_ARGS_14(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12), oxabi::toRaw<t13>(a13), oxabi::toRaw<t14>(a14),
#define OX_RAW_ARGS_15(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12), oxabi::toRaw<t13>(a13), oxabi::toRaw<t14>(a14), oxabi::toRaw<t15>(a15),
#define OX_RAW_ARGS_16(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12), oxabi::toRaw<t13>(a13), oxabi::toRaw<t14>(a14), oxabi::toRaw<t15>(a15), oxabi::toRaw<t16>(a16),
#define OX_RAW_ARGS_17(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12), oxabi::toRaw<t13>(a13), oxabi::toRaw<t14>(a14), oxabi::toRaw<t15>(a15), oxabi::toRaw<t16>(a16), oxabi::toRaw<t17>(a17),
#define OX_RAW_ARGS_18(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12), oxabi::toRaw<t13>(a13), oxabi::toRaw<t14>(a14), oxabi::toRaw<t15>(a15), oxabi::toRaw<t16>(a16), oxabi::toRaw<t17>(a17), oxabi::toRaw<t18>(a18),
#define OX_RAW_ARGS_19(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18, t19) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12), oxabi::toRaw<t13>(a13), oxabi::toRaw<t14>(a14), oxabi::toRaw<t15>(a15), oxabi::toRaw<t16>(a16), oxabi::toRaw<t17>(a17), oxabi::toRaw<t18>(a18), oxabi::toRaw<t19>(a19),
// Each element has the type of the same position in OX_RAW_PARAMS_20, because toRaw<T> returns
// Raw<T>::type. The two families must keep the same order, or a value would reach the wrong
// parameter; between two uint32_t positions the compiler would not notice.
#define OX_RAW_ARGS_20(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18, t19, t20) oxabi::toRaw<t1>(a1), oxabi::toRaw<t2>(a2), oxabi::toRaw<t3>(a3), oxabi::toRaw<t4>(a4), oxabi::toRaw<t5>(a5), oxabi::toRaw<t6>(a6), oxabi::toRaw<t7>(a7), oxabi::toRaw<t8>(a8), oxabi::toRaw<t9>(a9), oxabi::toRaw<t10>(a10), oxabi::toRaw<t11>(a11), oxabi::toRaw<t12>(a12), oxabi::toRaw<t13>(a13), oxabi::toRaw<t14>(a14), oxabi::toRaw<t15>(a15), oxabi::toRaw<t16>(a16), oxabi::toRaw<t17>(a17), oxabi::toRaw<t18>(a18), oxabi::toRaw<t19>(a19), oxabi::toRaw<t20>(a20),
// Empty like the other _0 rows, so a call that passes on no arguments still passes the version
// without a stray comma.
#define OX_NAMES_0()
// The type is accepted only so that the same list can be counted and handed to any of the
// families; it does not appear in the expansion. The names go on without any widening.
#define OX_NAMES_1(t1) a1,
// A call written as f(OX_NAMES(int16_t, char*) version) becomes f(a1, a2, version).
#define OX_NAMES_2(t1, t2) a1, a2,
#define OX_NAMES_3(t1, t2, t3) a1, a2, a3,
#define OX_NAMES_4(t1, t2, t3, t4) a1, a2, a3, a4,
#define OX_NAMES_5(t1, t2, t3, t4, t5) a1, a2, a3, a4, a5,
#define OX_NAMES_6(t1, t2, t3, t4, t5, t6) a1, a2, a3, a4, a5, a6,
#define OX_NAMES_7(t1, t2, t3, t4, t5, t6, t7) a1, a2, a3, a4, a5, a6, a7,
#define OX_NAMES_8(t1, t2, t3, t4, t5, t6, t7, t8) a1, a2, a3, a4, a5, a6, a7, a8,
#define OX_NAMES_9(t1, t2, t3, t4, t5, t6, t7, t8, t9) a1, a2, a3, a4, a5, a6, a7, a8, a9,
#define OX_NAMES_10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10,
#define OX_NAMES_11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11,
#define OX_NAMES_12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12,
#define OX_NAMES_13(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13,
#define OX_NAMES_14(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
#define OX_NAMES_15(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
#define OX_NAMES_16(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16,
#define OX_NAMES_17(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17,
#define OX_NAMES_18(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18,
#define OX_NAMES_19(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18, t19) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
// The bare names have whatever types the enclosing function gave them: typed values after
// OX_PARAMS, raw ones after OX_RAW_PARAMS. The callee has to expect the same form.
#define OX_NAMES_20(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17, t18, t19, t20) a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20,
