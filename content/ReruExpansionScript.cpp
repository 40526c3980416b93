/*
 * Publishes ReruExpansion to Duktape scripts as the class Expansion, tying a script-side name to
 * each C++ member that a script may read or call.
 */
#include "content/ReruExpansion.h"

#include "platform/script/Dukglue.h"

namespace Reru
{
void ReruExpansion::registerScriptClass(duk_context* context)
{
    // The strings are what scripts write, so changing one breaks the scripts that use it, while
    // the C++ member behind it can be renamed freely.
    dukglue::registerClass<ReruExpansion>(context, "Expansion");
    dukglue::registerProperty<&ReruExpansion::scriptName>(context, "name");
    dukglue::registerProperty<&ReruExpansion::scriptId>(context, "id");
    // Counts are properties, read without parentheses, and the items they count come from methods:
    // a script reads numMultisamples, then calls getMultisample.
    dukglue::registerProperty<&ReruExpansion::scriptNumMultisamples>(context, "numMultisamples");
    dukglue::registerMethod<&ReruExpansion::scriptGetMultisample>(context, "getMultisample");
    dukglue::registerProperty<&ReruExpansion::scriptNumSamples>(context, "numSamples");
    dukglue::registerMethod<&ReruExpansion::scriptGetSample>(context, "getSample");
    dukglue::registerProperty<&ReruExpansion::scriptNumPresets>(context, "numPresets");
    dukglue::registerProperty<&ReruExpansion::scriptIsPlayable>(context, "isPlayable");
    dukglue::registerProperty<&ReruExpansion::scriptIsHidden>(context, "isHidden");
    dukglue::registerMethod<&ReruExpansion::scriptGetPreset>(context, "getPreset");
    dukglue::registerMethod<&ReruExpansion::scriptLoadPreset>(context, "loadPreset");
    dukglue::registerMethod<&ReruExpansion::scriptReadFile>(context, "readFile");
    dukglue::registerMethod<&ReruExpansion::scriptImportFile>(context, "importFile");
}
} // namespace Reru
