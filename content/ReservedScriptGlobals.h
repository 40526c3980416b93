#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Reru
{
/** Names that content must not define as script globals: the engine's script API ("plugin",
    "window", the global functions of the script context) and the language's own globals.
    Defining one would replace what every script relies on. */
const std::vector<std::string_view>& reservedScriptGlobals();

/** Whether the name is one of reservedScriptGlobals. */
bool isReservedScriptGlobal(std::string_view name);
} // namespace Reru
