#pragma once

// Binding of native classes, functions and objects to a duktape heap.
//
// Every heap has its own class registry (in its stash): classes, prototypes and the one script
// object of each native object belong to that heap alone. Script objects do not own their
// native objects; whoever destroys a native object that scripts may hold calls invalidate()
// first, after which calls through the script object raise a script error.
//
// Callables may be given at compile time (registerMethod<&Class::method>(ctx, "name"), the
// fast form) or at run time (registerMethod(ctx, &Class::method, "name")). A method may also
// be a free function whose first parameter is the object (Class* or Class&).

#include "platform/script/DukglueValues.h"

#include <cstring>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace dukglue
{
namespace detail
{
template <class... A> struct TypeList
{
    static constexpr std::size_t size = sizeof...(A);
};

template <class F> struct Signature;

template <class C, class R, class... A> struct Signature<R (C::*)(A...)>
{
    using Self = C;
    using Result = R;
    using Args = TypeList<A...>;
};
template <class C, class R, class... A> struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)>
{
    using Self = const C;
};
template <class C, class R, class... A> struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)>
{
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...) const>
{
};

template <class R, class... A> struct Signature<R (*)(A...)>
{
    using Result = R;
    using Args = TypeList<A...>;
};
template <class R, class... A> struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)>
{
};

/** A method given as a free function: its first parameter is the object. */
template <class F> struct MethodSignature : Signature<F>
{
};

template <class R, class S, class... A> struct FreeMethodSignature
{
    static_assert(std::is_pointer_v<S> || std::is_lvalue_reference_v<S>,
                  "a free function used as a method takes the object first, as Class* or Class&");
    using Self = std::remove_reference_t<std::remove_pointer_t<S>>;
    using Result = R;
    using Args = TypeList<A...>;
};
template <class R, class S, class... A>
struct MethodSignature<R (*)(S, A...)> : FreeMethodSignature<R, S, A...>
{
};
template <class R, class S, class... A>
struct MethodSignature<R (*)(S, A...) noexcept> : FreeMethodSignature<R, S, A...>
{
};

template <class C> using ClassOf = std::remove_cv_t<C>;

/** Calls `method` on `self` with `args`, whatever form the method was given in. */
template <class F, class Self, class... A> decltype(auto) callOn(F method, Self* self, A&&... args)
{
    if constexpr (std::is_member_function_pointer_v<F>)
        return (self->*method)(std::forward<A>(args)...);
    else if constexpr (std::is_invocable_v<F, Self*, A...>)
        return method(self, std::forward<A>(args)...);
    else
        return method(*self, std::forward<A>(args)...);
}

/** Reads the arguments, runs `call` with them and pushes its result. Exceptions of the native
    side become script errors; argument errors are raised before anything is called. */
template <class R, class Call, class... A, std::size_t... I>
duk_ret_t callWithArguments(duk_context* ctx, Call&& call, TypeList<A...>, std::index_sequence<I...>)
{
    static_assert(((!std::is_lvalue_reference_v<A> || std::is_const_v<std::remove_reference_t<A>>)&&...),
                  "parameters bound to scripts are values or const references");
    std::tuple<ValueType<A>...> arguments{Value<ValueType<A>>::read(ctx, duk_idx_t(I), int(I))...};
    try
    {
        if constexpr (std::is_void_v<R>)
        {
            std::apply(call, std::move(arguments));
            return 0;
        }
        else
        {
            Value<ValueType<R>>::push(ctx, std::apply(call, std::move(arguments)));
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        raiseNativeException(ctx, e);
    }
}

template <class R, class Call, class Args>
duk_ret_t callWithArguments(duk_context* ctx, Call&& call, Args args)
{
    return callWithArguments<R>(ctx, std::forward<Call>(call), args, std::make_index_sequence<Args::size>{});
}

template <class Self> Self* thisAs(duk_context* ctx)
{
    return static_cast<Self*>(thisPointer(ctx, typeid(ClassOf<Self>)));
}

template <class F> duk_ret_t invokeMethod(duk_context* ctx, F method)
{
    using S = MethodSignature<F>;
    auto* self = thisAs<typename S::Self>(ctx);
    return callWithArguments<typename S::Result>(
        ctx,
        [self, method](auto&&... a) -> decltype(auto)
        { return callOn(method, self, std::forward<decltype(a)>(a)...); },
        typename S::Args{});
}

template <class F> duk_ret_t invokeFunction(duk_context* ctx, F function)
{
    using S = Signature<F>;
    return callWithArguments<typename S::Result>(ctx, function, typename S::Args{});
}

// Run-time callables are kept, as bytes, in a hidden buffer of the script function.
constexpr const char* storedKey = DUK_HIDDEN_SYMBOL("fn");

template <class F>
void pushStoredFunction(duk_context* ctx, duk_c_function thunk, duk_idx_t nargs, F callable)
{
    static_assert(std::is_trivially_copyable_v<F>);
    duk_push_c_function(ctx, thunk, nargs);
    std::memcpy(duk_push_fixed_buffer(ctx, sizeof(F)), &callable, sizeof(F));
    duk_put_prop_string(ctx, -2, storedKey);
}

template <class F> F storedFunction(duk_context* ctx)
{
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, storedKey);
    F callable;
    std::memcpy(&callable, duk_get_buffer(ctx, -1, nullptr), sizeof(F));
    duk_pop_2(ctx);
    return callable;
}

template <auto Method> duk_ret_t methodThunk(duk_context* ctx)
{
    return invokeMethod(ctx, Method);
}
template <class F> duk_ret_t storedMethodThunk(duk_context* ctx)
{
    return invokeMethod(ctx, storedFunction<F>(ctx));
}
template <auto Function> duk_ret_t functionThunk(duk_context* ctx)
{
    return invokeFunction(ctx, Function);
}
template <class F> duk_ret_t storedFunctionThunk(duk_context* ctx)
{
    return invokeFunction(ctx, storedFunction<F>(ctx));
}

template <class F> constexpr duk_idx_t arity()
{
    return duk_idx_t(MethodSignature<F>::Args::size);
}

/** Installs the function at the top of the stack as accessor `name` of T's prototype. */
template <class T> void defineAccessor(duk_context* ctx, const char* name, bool isGetter)
{
    pushPrototype(ctx, typeid(T));
    duk_push_string(ctx, name);
    duk_dup(ctx, -3);
    duk_def_prop(ctx, -3,
                 (isGetter ? DUK_DEFPROP_HAVE_GETTER : DUK_DEFPROP_HAVE_SETTER) |
                     DUK_DEFPROP_SET_CONFIGURABLE);
    duk_pop_2(ctx);
}

template <class T> void defineMissingAccessor(duk_context* ctx, const char* name, bool isGetter)
{
    duk_push_c_function(ctx, raiseMissingAccessor, isGetter ? 0 : 1);
    defineAccessor<T>(ctx, name, isGetter);
}

template <class Getter> using PropertyClass = ClassOf<typename MethodSignature<Getter>::Self>;

/** Runs a script method inside a protected call; see dukglue::callMethod. */
struct CallPlan
{
    const char* name = nullptr;
    duk_idx_t objectIndex = 0; // used when pushObject is null
    void (*pushObject)(duk_context*, const void*) = nullptr;
    const void* object = nullptr;
    void (*pushArguments)(duk_context*, const void*) = nullptr;
    const void* arguments = nullptr;
    duk_idx_t argumentCount = 0;
    void (*readResult)(duk_context*, void*) = nullptr;
    void* result = nullptr;
};

/** False with `error` set when the call failed; the stack is left as it was. */
bool protectedMethodCall(duk_context* ctx, const CallPlan& plan, std::string& error);

template <class Tuple> void pushTuple(duk_context* ctx, const void* tuple)
{
    std::apply([ctx](const auto&... values) { (Value<ValueType<decltype(values)>>::push(ctx, values), ...); },
               *static_cast<const Tuple*>(tuple));
}

template <class R> void readResult(duk_context* ctx, void* out)
{
    *static_cast<R*>(out) = Value<R>::read(ctx, -1, -1);
}
} // namespace detail

/** Registers native class T under a script name. Classes also come into being on first use. */
template <class T> void registerClass(duk_context* ctx, const char* name)
{
    detail::nameClass(ctx, typeid(T), name);
}

/** Makes Derived a script subclass of Base: its objects answer Base's members and pass as Base
    arguments. Returns false when the classes already have another relation. */
template <class Base, class Derived> bool setBaseClass(duk_context* ctx)
{
    static_assert(std::is_base_of_v<Base, Derived> && !std::is_same_v<Base, Derived>);
    detail::PointerCast down = nullptr;
    if constexpr (std::is_polymorphic_v<Base>)
        down = [](void* p) -> void* { return dynamic_cast<Derived*>(static_cast<Base*>(p)); };
    return detail::linkBaseClass(
        ctx, typeid(Base), typeid(Derived),
        [](void* p) -> void* { return static_cast<Base*>(static_cast<Derived*>(p)); }, down);
}

/** Pushes the script value of `value`; for a native object its one script object (created on
    first use, with the prototype of its runtime class when that class is registered). */
template <class T> void push(duk_context* ctx, T* object)
{
    if constexpr (std::is_class_v<std::remove_cv_t<T>>)
    {
        using U = std::remove_cv_t<T>;
        if (!object)
        {
            duk_push_null(ctx);
            return;
        }
        U* native = const_cast<U*>(object);
        if constexpr (std::is_polymorphic_v<U>)
            detail::pushNative(ctx, typeid(U), native, dynamic_cast<const void*>(native), &typeid(*native));
        else
            detail::pushNative(ctx, typeid(U), native, native, nullptr);
    }
    else
        detail::Value<T*>::push(ctx, object);
}

template <class T> void push(duk_context* ctx, const T& value)
{
    detail::Value<detail::ValueType<T>>::push(ctx, value);
}

inline void push(duk_context* ctx, const char* text)
{
    detail::Value<const char*>::push(ctx, text);
}

/** Reads the value at `index` as T; raises a TypeError when it is of another type. */
template <class T> T read(duk_context* ctx, duk_idx_t index)
{
    return detail::Value<detail::ValueType<T>>::read(ctx, index, -1);
}

/** Clears the native pointer of the script object bound to `object`, if any: later calls
    through it raise "Invalid native object for 'this'". The next push makes a new object.
    Call it while the object is whole (at the latest in its most-derived destructor): a
    polymorphic object is found through its runtime type. */
template <class T> void invalidate(duk_context* ctx, T* object)
{
    if (!object || !ctx) return;
    if constexpr (std::is_polymorphic_v<T>)
        detail::invalidateNative(ctx, dynamic_cast<const void*>(object));
    else
        detail::invalidateNative(ctx, object);
}

/** Adds method `name` to the prototype of its class (compile-time form). */
template <auto Method> void registerMethod(duk_context* ctx, const char* name)
{
    using F = decltype(Method);
    detail::pushPrototype(ctx, typeid(detail::ClassOf<typename detail::MethodSignature<F>::Self>));
    duk_push_c_function(ctx, detail::methodThunk<Method>, detail::arity<F>());
    duk_put_prop_string(ctx, -2, name);
    duk_pop(ctx);
}

/** Adds method `name` to the prototype of its class (run-time form). */
template <class F> void registerMethod(duk_context* ctx, F method, const char* name)
{
    detail::pushPrototype(ctx, typeid(detail::ClassOf<typename detail::MethodSignature<F>::Self>));
    detail::pushStoredFunction(ctx, detail::storedMethodThunk<F>, detail::arity<F>(), method);
    duk_put_prop_string(ctx, -2, name);
    duk_pop(ctx);
}

/** Adds property `name` with a getter and a setter, or nullptr for a read-only property;
    writing a read-only property raises "Property does not have getter or setter." */
template <auto Getter, auto Setter = nullptr> void registerProperty(duk_context* ctx, const char* name)
{
    using T = detail::PropertyClass<decltype(Getter)>;
    duk_push_c_function(ctx, detail::methodThunk<Getter>, 0);
    detail::defineAccessor<T>(ctx, name, true);
    if constexpr (std::is_null_pointer_v<decltype(Setter)>)
        detail::defineMissingAccessor<T>(ctx, name, false);
    else
    {
        duk_push_c_function(ctx, detail::methodThunk<Setter>, 1);
        detail::defineAccessor<T>(ctx, name, false);
    }
}

template <class Getter, class Setter>
void registerProperty(duk_context* ctx, Getter getter, Setter setter, const char* name)
{
    using T = detail::PropertyClass<Getter>;
    detail::pushStoredFunction(ctx, detail::storedMethodThunk<Getter>, 0, getter);
    detail::defineAccessor<T>(ctx, name, true);
    if constexpr (std::is_null_pointer_v<Setter>)
        detail::defineMissingAccessor<T>(ctx, name, false);
    else
    {
        detail::pushStoredFunction(ctx, detail::storedMethodThunk<Setter>, 1, setter);
        detail::defineAccessor<T>(ctx, name, false);
    }
}

/** Adds global function `name` (compile-time form). */
template <auto Function> void registerFunction(duk_context* ctx, const char* name)
{
    duk_push_c_function(ctx, detail::functionThunk<Function>,
                        duk_idx_t(detail::Signature<decltype(Function)>::Args::size));
    duk_put_global_string(ctx, name);
}

/** Adds global function `name` (run-time form; a function pointer or captureless lambda). */
template <class F> void registerFunction(duk_context* ctx, F function, const char* name)
{
    auto pointer = +function;
    using P = decltype(pointer);
    detail::pushStoredFunction(ctx, detail::storedFunctionThunk<P>,
                               duk_idx_t(detail::Signature<P>::Args::size), pointer);
    duk_put_global_string(ctx, name);
}

/** Sets global `name` to the script value of `value` (a native object gives its script object). */
template <class T> void registerGlobal(duk_context* ctx, const T& value, const char* name)
{
    push(ctx, value);
    duk_put_global_string(ctx, name);
}

/** The outcome of a protected script call: the typed result, or the error's text. */
template <class R> struct CallResult
{
    bool ok = false;
    R value{};
    std::string error;
    explicit operator bool() const { return ok; }
};

template <> struct CallResult<void>
{
    bool ok = false;
    std::string error;
    explicit operator bool() const { return ok; }
};

namespace detail
{
template <class R, class... A>
CallResult<R> callScriptMethod(duk_context* ctx, CallPlan& plan, const A&... args)
{
    CallResult<R> outcome;
    if (!ctx)
    {
        outcome.error = "no script context";
        return outcome;
    }
    using Arguments =
        std::tuple<std::conditional_t<std::is_array_v<A>, const std::remove_extent_t<A>*, const A&>...>;
    const Arguments arguments(args...);
    plan.pushArguments = &pushTuple<Arguments>;
    plan.arguments = &arguments;
    plan.argumentCount = duk_idx_t(sizeof...(A));
    if constexpr (!std::is_void_v<R>)
    {
        plan.readResult = &readResult<R>;
        plan.result = &outcome.value;
    }
    outcome.ok = protectedMethodCall(ctx, plan, outcome.error);
    return outcome;
}
} // namespace detail

/** Calls script method `name` of the script object of `object` with `args`, in a protected
    call: script errors, a missing method and a result that is not an R come back as the
    error text, never as an exception. */
template <class R, class T, class... A>
CallResult<R> callMethod(duk_context* ctx, T* object, const char* name, const A&... args)
{
    detail::CallPlan plan;
    plan.name = name;
    plan.pushObject = [](duk_context* c, const void* o) { push(c, static_cast<T*>(const_cast<void*>(o))); };
    plan.object = object;
    return detail::callScriptMethod<R>(ctx, plan, args...);
}

/** The same for a script object at stack index `objectIndex`. */
template <class R, class... A>
CallResult<R> callMethodAt(duk_context* ctx, duk_idx_t objectIndex, const char* name, const A&... args)
{
    detail::CallPlan plan;
    plan.name = name;
    if (ctx) plan.objectIndex = duk_normalize_index(ctx, objectIndex);
    return detail::callScriptMethod<R>(ctx, plan, args...);
}
} // namespace dukglue
