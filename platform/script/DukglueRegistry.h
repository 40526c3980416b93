#pragma once

// The untemplated core of the binding layer: the per-heap class registry (kept in the heap
// stash, so two heaps in one process never share classes or objects), the record behind every
// script object that stands for a native object, and the binding's error texts. The templates
// in Dukglue.h are thin shells over these functions.

#include <duktape.h>

#include <cstdint>
#include <exception>
#include <typeinfo>

namespace dukglue::detail
{
using PointerCast = void* (*)(void*);

struct ClassInfo;

/** What a script object of a native object holds: the native pointer (null once invalidated),
    typed as `cls`'s C++ type. It lives in a buffer owned by the script object. */
struct ObjectRecord
{
    void* native = nullptr;
    const ClassInfo* cls = nullptr;
};

/** Pushes the prototype of the class bound to `type` in this heap, creating the class (named
    after the demangled C++ type) when it does not exist yet. */
void pushPrototype(duk_context* ctx, const std::type_info& type);

/** Gives the class bound to `type` its script-facing name (used in error texts). */
void nameClass(duk_context* ctx, const std::type_info& type, const char* name);

/** Makes `derived` a script subclass of `base`: its prototype inherits from base's, and its
    objects pass the 'this' and argument checks of base. `up` converts a derived pointer to a
    base pointer; `down` (null when base is not polymorphic) checks and converts the other way.
    Returns false (and changes nothing) when that would make a cycle or re-parent a class. */
bool linkBaseClass(duk_context* ctx, const std::type_info& base, const std::type_info& derived,
                   PointerCast up, PointerCast down);

/** Pushes the one script object of a native object, creating it on first use. `native` points
    to an object of `staticType`; `identity` is the address of its most-derived object and
    `dynamicType` its runtime type (null for non-polymorphic types). */
void pushNative(duk_context* ctx, const std::type_info& staticType, void* native, const void* identity,
                const std::type_info* dynamicType);

/** The native pointer behind 'this' as a pointer to `type`; raises "Invalid native object for
    'this'" when 'this' is not a live object of that class or a subclass. */
void* thisPointer(duk_context* ctx, const std::type_info& type);

/** The native pointer of argument `index` as a pointer to `type` (null for null or undefined);
    raises "Argument %d: wrong type of native object" for anything else. Argument numbers are
    0-based positions; a negative number stands for a result. */
void* argumentPointer(duk_context* ctx, duk_idx_t index, int argumentNumber, const std::type_info& type);

/** Clears the native pointer of the object bound to `identity` and drops it from the registry;
    nothing happens when no object is bound. */
void invalidateNative(duk_context* ctx, const void* identity);

/** Raises "Argument %d: expected %s, got %s" with the argument's 0-based position (or, for a
    negative number, "Result: expected %s, got %s"), the expected type and the script type of the
    value at `index`. */
[[noreturn]] void raiseWrongType(duk_context* ctx, int argumentNumber, const char* expected, duk_idx_t index);

/** Raises "Property does not have getter or setter." */
duk_ret_t raiseMissingAccessor(duk_context* ctx);

/** Raises a script Error carrying the exception's text; duktape's own fatal error is rethrown. */
[[noreturn]] void raiseNativeException(duk_context* ctx, const std::exception& e);

/** Script number to int32: fraction dropped, out-of-range values clamped, NaN gives 0. */
std::int32_t toInt32(double value) noexcept;
/** Script number to uint32 by the same rules. */
std::uint32_t toUint32(double value) noexcept;
} // namespace dukglue::detail
