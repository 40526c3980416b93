/*
 * Checks that the reserved script globals cover what the script engine itself defines. One test
 * asks a fresh Duktape heap for its global names and requires each to be reserved, so a name the
 * engine gains shows up as a failure; the other tries a fixed set of names.
 */
#include "content/ReservedScriptGlobals.h"

#include <duktape.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace
{
/** The own property names of the global object of a fresh script heap. */
std::vector<std::string> globalsOfAFreshHeap()
{
    std::unique_ptr<duk_context, void (*)(duk_context*)> heap(duk_create_heap_default(), duk_destroy_heap);
    if (!heap) return {};
    // A function made this way is not strict, so its this is the global object. The names are
    // joined by spaces and split again below.
    duk_eval_string(heap.get(), "Object.getOwnPropertyNames(new Function('return this')()).join(' ')");
    std::istringstream names(duk_get_string(heap.get(), -1));
    std::vector<std::string> result;
    for (std::string name; names >> name;)
        result.push_back(name);
    return result;
}

TEST(ReservedScriptGlobals, EveryGlobalOfTheScriptEngineIsReserved)
{
    const auto globals = globalsOfAFreshHeap();
    ASSERT_FALSE(globals.empty());
    for (const auto& name : globals)
        EXPECT_TRUE(Reru::isReservedScriptGlobal(name)) << name;
}

TEST(ReservedScriptGlobals, ScriptInterfaceNames)
{
    struct Case
    {
        const char* name;
        bool reserved;
    };
    // Matching is exact in case and spacing.
    const Case cases[] = {{"plugin", true},  {"window", true}, {"alert", true},   {"alertEx", true},
                          {"sleep", true},   {"debug", true},  {"Math", true},    {"volume", false},
                          {"Plugin", false}, {"", false},      {"plugin ", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Reru::isReservedScriptGlobal(c.name), c.reserved) << c.name;
}
} // namespace
