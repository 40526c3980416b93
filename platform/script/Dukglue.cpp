/*
 * Runs the script method a CallPlan describes inside duk_safe_call, so that errors raised while
 * pushing the object or arguments, calling, or reading the result all come back as text.
 */
#include "platform/script/Dukglue.h"

#include "platform/script/GuardedHeap.h"

namespace dukglue::detail
{
namespace
{
duk_ret_t runPlan(duk_context* ctx, void* data)
{
    const auto& plan = *static_cast<const CallPlan*>(data);
    if (plan.pushObject)
        plan.pushObject(ctx, plan.object);
    else
        duk_dup(ctx, plan.objectIndex);
    if (!duk_is_object(ctx, -1))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "cannot call '%s' of a non-object", plan.name);
    duk_get_prop_string(ctx, -1, plan.name);
    if (!duk_is_function(ctx, -1))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "'%s' is not a function", plan.name);
    // Turns object, function into function, object: the order duk_call_method expects beneath the
    // arguments.
    duk_swap_top(ctx, -2);
    if (plan.pushArguments) plan.pushArguments(ctx, plan.arguments);
    duk_call_method(ctx, plan.argumentCount);
    if (plan.readResult) plan.readResult(ctx, plan.result);
    return 0;
}
} // namespace

bool protectedMethodCall(duk_context* ctx, const CallPlan& plan, std::string& error)
{
    if (!plan.pushObject && !duk_is_valid_index(ctx, plan.objectIndex))
    {
        error = "no script object at the given index";
        return false;
    }
    // A call nothing bounds yet (a panel item's callback) gets the heap's call budget.
    GuardedHeap::CallGuard guard(ctx, plan.name);
    // Takes no inputs and asks for one result: success leaves undefined, failure the error value,
    // so a single pop restores the stack either way.
    const duk_int_t rc = duk_safe_call(ctx, runPlan, const_cast<CallPlan*>(&plan), 0, 1);
    if (rc != DUK_EXEC_SUCCESS) error = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    return rc == DUK_EXEC_SUCCESS;
}
} // namespace dukglue::detail
