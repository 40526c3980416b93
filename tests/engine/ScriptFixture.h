#pragma once

#include "EngineFixture.h"

#include "content/ReruExpansion.h"
#include "engine/instrument/ReruInstrumentScript.h"
#include "engine/layers/ReruLayerScript.h"
#include "engine/modules/ReruModulatorScript.h"
#include "engine/modules/ReruPluginScript.h"
#include "platform/script/Dukglue.h"
#include "plugin/DukglueContextOwner.h"
#include "tests/support/AlertRecorder.h"

#include <string>

namespace EngineTest
{
/** A primary instrument with a real script context in which the instrument, module, modulator
    and layer classes are registered and the instrument is the global "instrument". The hub knows
    the context, so modules that go forget their script objects as in the engine plug-in. */
struct ScriptSetup
{
    explicit ScriptSetup(const std::string& description = "{}") : engine(description)
    {
        owner.registerScriptApi();
        duk_context* context = owner.getContext();
        engine.hub.setScriptContext(context);
        Reru::ReruExpansion::registerScriptClass(context);
        Reru::registerInstrumentScriptInterface(context);
        Reru::registerModuleScriptInterface(context);
        Reru::registerModulatorScriptInterface(context);
        Reru::registerLayerScriptInterface(context);
        Reru::registerModuleKindClasses(context);
        dukglue::registerGlobal(context, static_cast<Reru::ReruInstrument*>(engine.instrument.get()),
                                "instrument");
    }
    ~ScriptSetup()
    {
        engine.hub.setScriptContext(nullptr);
        owner.destroyContext();
    }
    ScriptSetup(const ScriptSetup&) = delete;
    ScriptSetup& operator=(const ScriptSetup&) = delete;

    std::string run(const std::string& code) { return owner.evaluate(code); }
    /** The message of the error the code raises, or "no error". */
    std::string errorOf(const std::string& code)
    {
        return owner.evaluate("(function(){ try { " + code +
                              "; return 'no error'; } catch (e) { return e.message; } })()");
    }

    Instrument& instrument() { return *engine.instrument; }

    TestSupport::AlertRecorder alerts;
    EngineSetup engine;
    Reru::DukglueContextOwner owner;
};
} // namespace EngineTest
