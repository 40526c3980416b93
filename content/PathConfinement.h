#pragma once

#include <optional>
#include <string>

/** Keeps paths that come from data inside the folder they are meant for. */
namespace Reru::PathConfinement
{
/** Whether a relative path stays below its root: not absolute, no ".." element, no NUL
    byte and no '\' (a separator where content is authored, an ambiguous name here). The
    empty path names the root itself. */
bool isConfined(const std::string& relative);

/** Whether a relative path names a file below its root through named elements only: confined
    (above), not empty, and with no empty element (no leading, trailing or doubled '/'). */
bool isConfinedFilePath(const std::string& relative);

/** root + '/' + relative (no '/' added when root ends with one), or none when relative
    is not confined. */
std::optional<std::string> join(const std::string& root, const std::string& relative);

/** Whether name is usable as one file name made from data: not empty, not "." or "..",
    no '/', '\' or NUL. */
bool isPlainFileName(const std::string& name);
} // namespace Reru::PathConfinement
