#pragma once

#include <string>

typedef struct duk_hthread duk_context;

namespace Reru
{
class ReruLayer;
class ReruPlugin;

/** Registers the script class of layers ("Layer"), a script subclass of the module class, with
    its members in a script context, and the module class's "getLayer". */
void registerLayerScriptInterface(duk_context* context);
/** The first module of the layer whose instance name is name: oscillators, then the pre-gain,
    post-gain and voice effects, the poly and mono modulators and the MIDI players, each in rack
    order; null when none matches. */
ReruPlugin* findLayerModuleByName(ReruLayer& layer, const std::string& name);
} // namespace Reru
