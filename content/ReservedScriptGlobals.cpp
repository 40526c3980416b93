/*
 * Holds the list of global names that content may not define, and answers whether a given name is
 * on it.
 */
#include "content/ReservedScriptGlobals.h"

#include <algorithm>

namespace Reru
{
const std::vector<std::string_view>& reservedScriptGlobals()
{
    // Built on the first call and kept for the whole run; C++ makes that initialization
    // thread-safe. The views point at string literals, so they never dangle. A view of a temporary
    // string must not be added here.
    static const std::vector<std::string_view> names = {
        // The engine's script API.
        "plugin", "window", "alert", "alertEx", "debug", "sleep",
        // The language and the script engine.
        "globalThis", "NaN", "Infinity", "undefined", "Object", "Function", "Array", "String", "Boolean",
        "Number", "Date", "RegExp", "Error", "EvalError", "RangeError", "ReferenceError", "SyntaxError",
        "TypeError", "URIError", "Math", "JSON", "CBOR", "Duktape", "Proxy", "Reflect", "Symbol", "Buffer",
        "ArrayBuffer", "DataView", "Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array",
        "Uint16Array", "Int32Array", "Uint32Array", "Float32Array", "Float64Array", "parseInt", "parseFloat",
        "TextEncoder", "TextDecoder", "performance", "eval", "isNaN", "isFinite", "decodeURI",
        "decodeURIComponent", "encodeURI", "encodeURIComponent", "escape", "unescape", "print", "console",
        "Promise"};
    return names;
}

bool isReservedScriptGlobal(std::string_view name)
{
    const auto& names = reservedScriptGlobals();
    // The match is exact and case-sensitive: "plugin" is reserved, "Plugin" is not.
    return std::find(names.begin(), names.end(), name) != names.end();
}
} // namespace Reru
