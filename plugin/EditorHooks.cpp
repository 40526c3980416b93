/*
 * Keeps one process-wide copy of the hooks, made on first use; installing overwrites it whole.
 */
#include "plugin/EditorHooks.h"

namespace Reru
{
namespace
{
EditorHooks& hooks()
{
    static EditorHooks installed;
    return installed;
}
} // namespace

void installEditorHooks(const EditorHooks& value)
{
    hooks() = value;
}

const EditorHooks& getEditorHooks()
{
    return hooks();
}
} // namespace Reru
