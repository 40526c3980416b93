#pragma once

#include <string>

typedef struct duk_hthread duk_context;

namespace picojson
{
class value;
}

namespace Reru
{
class ReruExpansion;
class ReruInstrument;
class ReruLayer;
class ReruPlugin;

/** Registers the script class of the instrument ("Instrument") and its members in a script
    context, and the module class's "getOwnerInstrument". */
void registerInstrumentScriptInterface(duk_context* context);
/** Forgets the instrument's script object in its engine's script context, if one is bound. */
void forgetScriptObject(ReruInstrument& instrument);

/** The registered module of the uid when it is a T (ReruPlugin, ReruLayer or a module kind; the
    instrument itself is no module); null otherwise. */
template <class T> T* lookUpInstrumentModule(ReruInstrument& instrument, const std::string& uid);

/** Gives a module made with a fresh uid the uid a script asked for: taken uids get "_" appended
    until free. An empty uid leaves it as it is. */
void giveRequestedUid(ReruPlugin& module, const std::string& uid);

/** The content "saveParamsState" writes to: the user content when it has a file system, else the
    project's first content; null without either. */
ReruExpansion* paramsStateTarget(ReruInstrument& instrument);
/** Writes a parameters-form document as the preset program name + "-params" (file-name
    characters removed) into the target content, compressed when the description asks for it;
    false when nothing was written. */
bool writeParamsPreset(ReruInstrument& instrument, const picojson::value& document);
} // namespace Reru
