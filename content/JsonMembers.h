#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>

namespace Reru
{
/** True when value is an object whose member key is an array. */
inline bool jsonMemberIsArray(const picojson::value& value, const std::string& key)
{
    return value.is<picojson::object>() && value.contains(key) && value.get(key).is<picojson::array>();
}

/** True when value is an object whose member key is a floating-point number: the reader keeps a
    number written without a decimal point as an integer, which answers false. */
inline bool jsonMemberIsNumber(const picojson::value& value, const std::string& key)
{
    if (!value.is<picojson::object>() || !value.contains(key)) return false;
    const picojson::value& member = value.get(key);
    return member.is<double>() && !member.is<std::int64_t>();
}
} // namespace Reru
