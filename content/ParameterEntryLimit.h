#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Reru
{
/** The text of a "parameters.json" (an entry array, or an object whose "p" is one) with every
    entry past `limit` left out, so that a parser never builds them; `defined` gets how many
    entries the text holds. Past the limit the text is only scanned, not parsed. A text whose
    shape is not that, or that is not well formed as far as the scan sees, comes back as it is
    for the parser to judge. */
std::string limitParameterEntries(std::string_view text, std::size_t limit, std::size_t& defined);
} // namespace Reru
