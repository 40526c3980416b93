/*
 * Carries arguments and results across the script boundary through one template specialisation per
 * C++ type, picked at compile time. A read checks the script type before it converts, so "5" is
 * refused where a number is wanted instead of being coerced, and the conversion after the check
 * can rely on the type. Strings and arrays are copied out, so what a read returns does not depend
 * on the script value staying on the stack. A specialisation that lacks read or push makes its
 * type one-way: asking for the absent direction does not compile. Pointers to classes are left to
 * the registry.
 */
#pragma once

// How native values cross into scripts and back. Each Value<T> reads a script value at a stack
// index (raising a TypeError that names the argument's 0-based position, the C++ type expected and
// the script type given, on a mismatch) and pushes a native value.

#include "platform/script/DukglueRegistry.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace dukglue
{
// Declared ahead because Value<T*>::push at the end of the header calls it.
template <class T> void push(duk_context* ctx, T* object);

namespace detail
{
// The second parameter is a slot for enable_if, which lets one partial specialisation serve a
// whole family of types.
template <class T, class = void> struct Value
{
    // The condition depends on T, so it fails only when an unsupported type is really used; a
    // plain false could be rejected as soon as the header is read.
    static_assert(sizeof(T) == 0, "this type does not cross into scripts");
};

template <> struct Value<std::int32_t>
{
    static std::int32_t read(duk_context* ctx, duk_idx_t index, int argument)
    {
        if (!duk_is_number(ctx, index)) raiseWrongType(ctx, argument, "int32_t", index);
        // The check lets NaN and fractions through, and toInt32 settles them: 3.9 gives 3, 1e10
        // gives 2147483647, NaN gives 0.
        return toInt32(duk_get_number(ctx, index));
    }
    static void push(duk_context* ctx, std::int32_t value) { duk_push_int(ctx, value); }
};

template <> struct Value<std::uint32_t>
{
    static std::uint32_t read(duk_context* ctx, duk_idx_t index, int argument)
    {
        if (!duk_is_number(ctx, index)) raiseWrongType(ctx, argument, "uint32_t", index);
        // Negative numbers clamp and do not wrap: -1 gives 0, not 4294967295.
        return toUint32(duk_get_number(ctx, index));
    }
    static void push(duk_context* ctx, std::uint32_t value) { duk_push_uint(ctx, value); }
};

/** Other integer results are pushed as numbers; only int32 and uint32 are read from scripts. */
template <class T>
struct Value<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, std::int32_t> && !std::is_same_v<T, std::uint32_t>>>
{
    // A double is exact for integers up to 2^53; a larger 64-bit value may be rounded, as
    // 9007199254740993 arrives as 9007199254740992.
    static void push(duk_context* ctx, T value) { duk_push_number(ctx, static_cast<double>(value)); }
};

template <class T> struct Value<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
    static T read(duk_context* ctx, duk_idx_t index, int argument)
    {
        if (!duk_is_number(ctx, index))
            raiseWrongType(ctx, argument, std::is_same_v<T, float> ? "float" : "double", index);
        // Reading as float rounds to the nearest float, so a script's 0.1 comes back from a float
        // as 0.10000000149011612. NaN and infinities pass.
        return static_cast<T>(duk_get_number(ctx, index));
    }
    static void push(duk_context* ctx, T value) { duk_push_number(ctx, static_cast<double>(value)); }
};

template <> struct Value<bool>
{
    static bool read(duk_context* ctx, duk_idx_t index, int argument)
    {
        // Truthiness is not applied: 0, 1 or an empty string raises the error, and only true and
        // false are read.
        if (!duk_is_boolean(ctx, index)) raiseWrongType(ctx, argument, "bool", index);
        return duk_get_boolean(ctx, index) != 0;
    }
    static void push(duk_context* ctx, bool value) { duk_push_boolean(ctx, value); }
};

template <> struct Value<std::string>
{
    static std::string read(duk_context* ctx, duk_idx_t index, int argument)
    {
        if (!duk_is_string(ctx, index)) raiseWrongType(ctx, argument, "string", index);
        duk_size_t length = 0;
        // Taking the length keeps zero bytes inside the text; the pointer belongs to duktape,
        // hence the copy on return.
        const char* text = duk_get_lstring(ctx, index, &length);
        return std::string(text, length);
    }
    static void push(duk_context* ctx, const std::string& value)
    {
        duk_push_lstring(ctx, value.data(), value.size());
    }
};

/** Texts only go out as const char*: null becomes null. */
template <> struct Value<const char*>
{
    static void push(duk_context* ctx, const char* value)
    {
        if (value)
            duk_push_string(ctx, value);
        else
            duk_push_null(ctx);
    }
};

template <> struct Value<std::vector<std::string>>
{
    static std::vector<std::string> read(duk_context* ctx, duk_idx_t index, int argument)
    {
        if (!duk_is_array(ctx, index)) raiseWrongType(ctx, argument, "array", index);
        // A negative index counts from the top and would mean another value once the loop pushes
        // an element: with three values on the stack, -1 is fixed here as 2.
        index = duk_normalize_index(ctx, index);
        const duk_size_t length = duk_get_length(ctx, index);
        std::vector<std::string> values;
        values.reserve(length);
        for (duk_size_t i = 0; i < length; ++i)
        {
            duk_get_prop_index(ctx, index, static_cast<duk_uarridx_t>(i));
            // One unfit element refuses the whole array. The error keeps the argument's position
            // but names the element type, and a hole in the array, read as undefined, is refused
            // too.
            if (!duk_is_string(ctx, -1)) raiseWrongType(ctx, argument, "string", -1);
            duk_size_t size = 0;
            const char* text = duk_get_lstring(ctx, -1, &size);
            values.emplace_back(text, size);
            // Popped only after the copy, since the text may be freed once its value is
            // unreachable; popping each round also keeps the stack from growing with the array.
            duk_pop(ctx);
        }
        return values;
    }
    static void push(duk_context* ctx, const std::vector<std::string>& values)
    {
        // The returned index is absolute, so it still means the array while elements are pushed
        // above it. An empty vector gives an empty array, not null.
        const duk_idx_t array = duk_push_array(ctx);
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            duk_push_lstring(ctx, values[i].data(), values[i].size());
            // Takes the element off the stack as it stores it, which leaves the array on top when
            // the loop ends.
            duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
        }
    }
};

template <> struct Value<std::vector<std::int32_t>>
{
    static std::vector<std::int32_t> read(duk_context* ctx, duk_idx_t index, int argument)
    {
        if (!duk_is_array(ctx, index)) raiseWrongType(ctx, argument, "array", index);
        index = duk_normalize_index(ctx, index);
        const duk_size_t length = duk_get_length(ctx, index);
        std::vector<std::int32_t> values;
        values.reserve(length);
        for (duk_size_t i = 0; i < length; ++i)
        {
            duk_get_prop_index(ctx, index, static_cast<duk_uarridx_t>(i));
            if (!duk_is_number(ctx, -1)) raiseWrongType(ctx, argument, "int32_t", -1);
            // Elements follow the same rules as a single int32: [1.9, -3e9] gives 1 and
            // -2147483648.
            values.push_back(toInt32(duk_get_number(ctx, -1)));
            duk_pop(ctx);
        }
        return values;
    }
    static void push(duk_context* ctx, const std::vector<std::int32_t>& values)
    {
        const duk_idx_t array = duk_push_array(ctx);
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            duk_push_int(ctx, values[i]);
            duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
        }
    }
};

/** Native objects: one script object per object, null both ways. */
template <class T> struct Value<T*, std::enable_if_t<std::is_class_v<T>>>
{
    static T* read(duk_context* ctx, duk_idx_t index, int argument)
    {
        // Dropping const makes const T* and T* look up the same bound class. argumentPointer has
        // already converted the address to that class, which the cast from void* depends on.
        return static_cast<T*>(argumentPointer(ctx, index, argument, typeid(std::remove_cv_t<T>)));
    }
    static void push(duk_context* ctx, T* value) { dukglue::push(ctx, value); }
};

// Lets a parameter declared const std::string& find Value<std::string>. The const in const char*
// belongs to the characters and stays.
template <class T> using ValueType = std::remove_cvref_t<T>;
} // namespace detail
} // namespace dukglue
