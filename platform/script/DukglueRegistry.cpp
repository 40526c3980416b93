/*
 * Keeps, for each duktape heap, a native registry of bound classes and of the script object that
 * stands for each native object. Pushing a native object finds or creates its script object, whose
 * hidden buffer holds an ObjectRecord with the pointer and its class. Calls from scripts read that
 * record back and walk up the linked base classes to convert the pointer to the class they need.
 * Invalidating an object nulls its record, so script references that outlive the native object
 * fail that conversion.
 */
#include "platform/script/DukglueRegistry.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace dukglue::detail
{
// One bound class and its place in a chain of single bases. The registry's map holds each entry by
// unique_ptr, so pointers to it from other classes and from records survive a rehash.
struct ClassInfo
{
    const std::type_info* type = nullptr;
    std::string name;
    void* prototype = nullptr; // kept reachable through the registry holder's "protos" array
    const ClassInfo* base = nullptr;
    PointerCast toBase = nullptr;
    // Checked downcast from the base; null when the base is not polymorphic, and pushNative then
    // cannot descend to this class.
    PointerCast fromBase = nullptr;
    std::vector<ClassInfo*> derived;

    // A class counts as its own ancestor, so linkBaseClass also refuses to link a class to itself.
    bool isA(const ClassInfo* other) const
    {
        for (const ClassInfo* c = this; c; c = c->base)
            if (c == other) return true;
        return false;
    }
};

namespace
{
// Stash keys. The registry pointer sits directly in the stash so that finding it costs one
// property read; the holder object keeps prototypes and bound objects reachable and deletes
// the registry from its finalizer when the heap goes.
constexpr const char* registryKey = DUK_HIDDEN_SYMBOL("dukglue.registry");
constexpr const char* holderKey = DUK_HIDDEN_SYMBOL("dukglue.holder");
constexpr const char* recordKey = DUK_HIDDEN_SYMBOL("rec");
constexpr const char* protosKey = "protos";
constexpr const char* objectsKey = "objects";

// The native side's hold on a script object. Both pointers aim into the duktape heap and do not
// keep anything alive; the reference in the objects array at this slot does.
struct BoundObject
{
    void* heapPointer = nullptr;
    ObjectRecord* record = nullptr;
    duk_uarridx_t slot = 0;
};

struct Registry
{
    std::unordered_map<std::type_index, std::unique_ptr<ClassInfo>> classes;
    // Keyed by object identity: for a polymorphic object the address of the whole object, so
    // pushing it through different bases finds the same entry.
    std::unordered_map<const void*, BoundObject> objects;
    // Slots given up by forget are reused before nextSlot grows, so the objects array stays as
    // short as the largest number of objects bound at once.
    std::vector<duk_uarridx_t> freeSlots;
    duk_uarridx_t nextSlot = 0;
};

std::string demangle(const std::type_info& type)
{
    int status = 0;
    char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && text ? text : type.name();
    // __cxa_demangle allocates its text with malloc, so it is freed here; on failure the pointer
    // is null, which free accepts.
    std::free(text);
    return name;
}

duk_ret_t finalizeRegistry(duk_context* ctx)
{
    duk_get_prop_literal(ctx, 0, DUK_HIDDEN_SYMBOL("ptr"));
    auto* registry = static_cast<Registry*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (!registry) return 0;
    // Cleared before the delete, so a second run of the finalizer returns early instead of
    // deleting the registry twice.
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_literal(ctx, 0, DUK_HIDDEN_SYMBOL("ptr"));
    // Script finalizers may still run after this one while the heap goes down: cleared
    // records make their calls fail instead of reaching freed classes or natives.
    for (auto& [identity, bound] : registry->objects)
        bound.record->native = nullptr;
    duk_push_heap_stash(ctx);
    // False, unlike a missing key, tells findRegistry that the heap is closing; otherwise a late
    // call would build a new registry during teardown.
    duk_push_false(ctx);
    duk_put_prop_string(ctx, -2, registryKey);
    duk_pop(ctx);
    delete registry;
    return 0;
}

/** The heap's registry, created on first use; null while the heap is being torn down. */
Registry* findRegistry(duk_context* ctx)
{
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, registryKey);
    if (duk_is_pointer(ctx, -1))
    {
        auto* registry = static_cast<Registry*>(duk_get_pointer(ctx, -1));
        duk_pop_2(ctx);
        return registry;
    }
    const bool closed = duk_is_boolean(ctx, -1);
    duk_pop(ctx);
    if (closed)
    {
        duk_pop(ctx);
        return nullptr;
    }

    auto owned = std::make_unique<Registry>();
    duk_push_object(ctx); // holder
    duk_push_array(ctx);
    duk_put_prop_string(ctx, -2, protosKey);
    duk_push_array(ctx);
    duk_put_prop_string(ctx, -2, objectsKey);
    duk_push_pointer(ctx, owned.get());
    duk_put_prop_literal(ctx, -2, DUK_HIDDEN_SYMBOL("ptr"));
    duk_push_c_function(ctx, finalizeRegistry, 1);
    duk_set_finalizer(ctx, -2);
    duk_put_prop_string(ctx, -2, holderKey);
    duk_push_pointer(ctx, owned.get());
    duk_put_prop_string(ctx, -2, registryKey);
    duk_pop(ctx);
    // From here the finalizer set above owns the registry and deletes it.
    return owned.release();
}

// For callers that cannot go on without a registry: a closing heap raises a script error here,
// where findRegistry returns null.
Registry& registry(duk_context* ctx)
{
    Registry* r = findRegistry(ctx);
    if (!r) duk_error(ctx, DUK_ERR_ERROR, "script context is closing");
    return *r;
}

/** Pushes holder[key]. */
void pushHolderArray(duk_context* ctx, const char* key)
{
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, holderKey);
    duk_get_prop_string(ctx, -1, key);
    // Drops the holder, then the stash, from beneath the array, so the net effect is one pushed
    // value.
    duk_remove(ctx, -2);
    duk_remove(ctx, -2);
}

// Finds the entry of a type or creates it with an empty prototype, so a class can be used before
// anyone names or links it.
ClassInfo& classFor(duk_context* ctx, const std::type_info& type)
{
    Registry& r = registry(ctx);
    auto found = r.classes.find(std::type_index(type));
    if (found != r.classes.end()) return *found->second;

    auto info = std::make_unique<ClassInfo>();
    info->type = &type;
    info->name = demangle(type);
    pushHolderArray(ctx, protosKey);
    duk_push_object(ctx);
    info->prototype = duk_get_heapptr(ctx, -1);
    // Classes are never removed, so the count before insertion is the next free index: with three
    // classes known, the new prototype goes to index 3.
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(r.classes.size()));
    duk_pop(ctx);
    return *r.classes.emplace(std::type_index(type), std::move(info)).first->second;
}

// Returns the record inside the object's own buffer, valid only while that buffer lives. The
// lookup follows the prototype chain, so a script object that inherits from a bound object yields
// the same record.
ObjectRecord* recordOf(duk_context* ctx, duk_idx_t index)
{
    if (!duk_is_object(ctx, index)) return nullptr;
    if (!duk_get_prop_literal(ctx, index, DUK_HIDDEN_SYMBOL("rec")))
    {
        duk_pop(ctx);
        return nullptr;
    }
    // Stays 0 when the value is not a buffer, so the size test below also rejects other types.
    duk_size_t size = 0;
    void* data = duk_get_buffer(ctx, -1, &size);
    duk_pop(ctx);
    return size == sizeof(ObjectRecord) ? static_cast<ObjectRecord*>(data) : nullptr;
}

/** The record's native pointer converted to `type`, or null when it is not of that class. */
void* castTo(const ObjectRecord* record, const std::type_info& type)
{
    if (!record || !record->native) return nullptr;
    void* native = record->native;
    for (const ClassInfo* c = record->cls; c; c = c->base)
    {
        if (*c->type == type) return native;
        if (!c->toBase) return nullptr;
        // A step up can change the address, as with a second base class, so the casts are applied
        // one by one: from C to A by way of B runs C's toBase, then B's.
        native = c->toBase(native);
    }
    return nullptr;
}

// The order matters: the record is nulled while the array still keeps the object alive, since
// dropping that reference may free the buffer, and the slot is read before the erase ends the
// entry.
void forget(duk_context* ctx, Registry& r, std::unordered_map<const void*, BoundObject>::iterator it)
{
    it->second.record->native = nullptr;
    pushHolderArray(ctx, objectsKey);
    duk_push_undefined(ctx); // keeps the array dense, unlike a delete
    duk_put_prop_index(ctx, -2, it->second.slot);
    duk_pop(ctx);
    r.freeSlots.push_back(it->second.slot);
    r.objects.erase(it);
}
} // namespace

void pushPrototype(duk_context* ctx, const std::type_info& type)
{
    duk_push_heapptr(ctx, classFor(ctx, type).prototype);
}

void nameClass(duk_context* ctx, const std::type_info& type, const char* name)
{
    classFor(ctx, type).name = name;
}

// A link is made once. Repeating the same pair succeeds and changes nothing; a different second
// base is refused.
bool linkBaseClass(duk_context* ctx, const std::type_info& base, const std::type_info& derived,
                   PointerCast up, PointerCast down)
{
    ClassInfo& b = classFor(ctx, base);
    ClassInfo& d = classFor(ctx, derived);
    if (d.base == &b) return true;
    // If the base already descended from the derived class, the link would close a loop in which
    // isA could run forever.
    if (d.base || b.isA(&d)) return false;
    d.base = &b;
    d.toBase = up;
    d.fromBase = down;
    b.derived.push_back(&d);
    // The script prototypes mirror the native chain, so members of the base are found on derived
    // objects.
    duk_push_heapptr(ctx, d.prototype);
    duk_push_heapptr(ctx, b.prototype);
    duk_set_prototype(ctx, -2);
    duk_pop(ctx);
    return true;
}

// Here identity is the lookup key, while native is the address as a staticType pointer. Whenever a
// more derived class is chosen, native must change with it, because castTo starts from the
// record's class and pointer together.
void pushNative(duk_context* ctx, const std::type_info& staticType, void* native, const void* identity,
                const std::type_info* dynamicType)
{
    Registry& r = registry(ctx);
    ClassInfo* cls = &classFor(ctx, staticType);

    auto found = r.objects.find(identity);
    if (found != r.objects.end())
    {
        // An object first pushed as a derived class and now as its linked base passes this test
        // and keeps its script object.
        if (castTo(found->second.record, staticType))
        {
            duk_push_heapptr(ctx, found->second.heapPointer);
            return;
        }
        // An object of an unrelated class at a known address: the earlier one was freed
        // without being invalidated. Its script object must not reach the new one.
        forget(ctx, r, found);
    }

    if (dynamicType && *dynamicType != staticType)
    {
        auto exact = r.classes.find(std::type_index(*dynamicType));
        // Being registered is not enough: without a link up to the static class, castTo could not
        // convert the pointer back to it.
        if (exact != r.classes.end() && exact->second->isA(cls))
        {
            cls = exact->second.get();
            // The identity is the start of the most derived object, hence already a pointer of the
            // runtime type.
            native = const_cast<void*>(identity);
        }
        else
        {
            // The runtime type has no class of its own: take the most derived registered
            // subclass the object belongs to.
            for (bool descended = true; descended;)
            {
                // Each pass goes down one level. With B linked under A and C under B, an object of
                // an unregistered subclass of C goes from A to B to C, where no further subclass
                // accepts it. Among siblings, the first linked match wins.
                descended = false;
                for (ClassInfo* d : cls->derived)
                    if (d->fromBase)
                        if (void* p = d->fromBase(native))
                        {
                            cls = d;
                            native = p;
                            descended = true;
                            break;
                        }
            }
        }
    }

    duk_uarridx_t slot;
    if (!r.freeSlots.empty())
    {
        slot = r.freeSlots.back();
        r.freeSlots.pop_back();
    }
    else
        slot = r.nextSlot++;

    pushHolderArray(ctx, objectsKey);
    duk_push_object(ctx);
    duk_push_heapptr(ctx, cls->prototype);
    duk_set_prototype(ctx, -2);
    // The data of a fixed buffer does not move, so BoundObject can keep this address for as long
    // as the object lives.
    auto* record = static_cast<ObjectRecord*>(duk_push_fixed_buffer(ctx, sizeof(ObjectRecord)));
    record->native = native;
    record->cls = cls;
    duk_put_prop_string(ctx, -2, recordKey);
    // One reference goes into the objects array to keep the object alive; the other remains as the
    // pushed result.
    duk_dup_top(ctx);
    duk_put_prop_index(ctx, -3, slot);
    duk_remove(ctx, -2);
    r.objects[identity] = BoundObject{duk_get_heapptr(ctx, -1), record, slot};
}

// A receiver that is no object, carries no record, was invalidated or belongs to an unrelated
// class raises the same error, so callers never see null.
void* thisPointer(duk_context* ctx, const std::type_info& type)
{
    duk_push_this(ctx);
    void* native = castTo(recordOf(ctx, -1), type);
    duk_pop(ctx);
    if (!native) duk_error(ctx, DUK_ERR_TYPE_ERROR, "Invalid native object for 'this'");
    return native;
}

// Null and undefined become a null pointer, which the native callee must expect. An invalidated
// object raises the wrong type error instead. A negative argumentNumber means that a result is
// being read.
void* argumentPointer(duk_context* ctx, duk_idx_t index, int argumentNumber, const std::type_info& type)
{
    if (duk_is_null_or_undefined(ctx, index)) return nullptr;
    void* native = castTo(recordOf(ctx, index), type);
    if (!native && argumentNumber < 0)
        duk_error(ctx, DUK_ERR_TYPE_ERROR, "Result: wrong type of native object");
    if (!native)
        duk_error(ctx, DUK_ERR_TYPE_ERROR, "Argument %d: wrong type of native object", argumentNumber);
    return native;
}

void invalidateNative(duk_context* ctx, const void* identity)
{
    Registry* r = findRegistry(ctx);
    // On a closing heap the finalizer has already nulled the records, so there is nothing to
    // unbind and no error is raised.
    if (!r) return;
    auto found = r->objects.find(identity);
    if (found != r->objects.end()) forget(ctx, *r, found);
}

void raiseWrongType(duk_context* ctx, int argumentNumber, const char* expected, duk_idx_t index)
{
    // Indexed by duktape's DUK_TYPE constants, so the order must match them.
    static const char* const typeNames[] = {"none",   "undefined", "null",   "boolean", "number",
                                            "string", "object",    "buffer", "pointer", "lightfunc"};
    const duk_int_t type = duk_get_type(ctx, index);
    const char* given = type >= 0 && type < duk_int_t(std::size(typeNames)) ? typeNames[type] : "unknown";
    if (argumentNumber < 0)
        duk_error(ctx, DUK_ERR_TYPE_ERROR, "Result: expected %s, got %s", expected, given);
    // Numbers count from zero, as the binding templates pass them: the first parameter is
    // "Argument 0".
    duk_error(ctx, DUK_ERR_TYPE_ERROR, "Argument %d: expected %s, got %s", argumentNumber, expected, given);
    std::abort(); // duk_error throws; this tells the compiler so
}

duk_ret_t raiseMissingAccessor(duk_context* ctx)
{
    return duk_error(ctx, DUK_ERR_TYPE_ERROR, "Property does not have getter or setter.");
}

void raiseNativeException(duk_context* ctx, const std::exception& e)
{
    // duktape reports its own fatal errors as a std::runtime_error subclass that is not part of
    // its public header; those must reach duktape's handler, not become a script error.
    if (std::strcmp(typeid(e).name(), "20duk_fatal_exception") == 0) throw;
    // Passed through "%s" so that percent signs in the message are not taken as format directives.
    duk_error(ctx, DUK_ERR_ERROR, "%s", e.what());
    std::abort(); // duk_error throws; this tells the compiler so
}

// Saturates where script's own conversion would wrap: 3e9 gives 2147483647, and -2.7 gives -2. The
// range tests must precede the cast, which is undefined for NaN and for values that do not fit.
std::int32_t toInt32(double value) noexcept
{
    if (std::isnan(value)) return 0;
    if (value >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Negative input becomes 0 instead of wrapping: -5 gives 0, 3.9 gives 3 and 5e9 gives 4294967295.
std::uint32_t toUint32(double value) noexcept
{
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}
} // namespace dukglue::detail
