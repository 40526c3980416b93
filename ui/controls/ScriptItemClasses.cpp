#include "ui/controls/ScriptItemClasses.h"

#include "platform/script/Dukglue.h"
#include "ui/controls/CustomKeyboard.h"
#include "ui/controls/CustomPad.h"
#include "ui/controls/CustomWaveformDisplayer.h"
#include "ui/controls/Wheels.h"
#include "ui/editor/CustomContainer.h"
#include "ui/editor/CustomKnob.h"
#include "ui/editor/CustomPluginUI.h"

#include <duktape.h>

namespace Reru
{
namespace
{
template <class Kind> duk_ret_t constructItem(duk_context* ctx)
{
    if (!duk_is_constructor_call(ctx))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "an instrument item is made with new");
    const std::string name = duk_require_string(ctx, 0);
    Kind* item = new Kind(name);
    item->setCreatorContext(ctx);
    Vuvazi::UnplacedItems::add(item, ctx);
    dukglue::push(ctx, item);
    return 1;
}

template <class Kind> void registerKind(duk_context* ctx, const char* name)
{
    dukglue::registerClass<Kind>(ctx, name);
    duk_push_c_function(ctx, constructItem<Kind>, 1);
    dukglue::detail::pushPrototype(ctx, typeid(Kind));
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, name);
}
} // namespace

void registerScriptItemClasses(duk_context* ctx)
{
    if (!ctx) return;

    registerKind<CustomKeyboard>(ctx, "Keyboard");
    dukglue::setBaseClass<Vuvazi::CustomPanelItem, CustomKeyboard>(ctx);
    dukglue::registerMethod<&CustomKeyboard::scriptFindPadByNote>(ctx, "findPadByNote");
    dukglue::registerProperty(
        ctx, +[](CustomKeyboard* keyboard) { return keyboard->notifyNotes; },
        +[](CustomKeyboard* keyboard, bool state) { keyboard->notifyNotes = state; }, "notifyNotes");

    registerKind<CustomPad>(ctx, "Pad");
    dukglue::setBaseClass<Vuvazi::CustomContainer, CustomPad>(ctx);
    dukglue::registerProperty<&CustomPad::scriptGetNote, &CustomPad::scriptSetNote>(ctx, "note");
    dukglue::registerProperty(
        ctx, +[](CustomPad* pad) { return pad->internalPad; },
        +[](CustomPad* pad, std::string name) { pad->internalPad = std::move(name); }, "internalPad");
    dukglue::registerProperty<&CustomPad::scriptGetActiveBackground, &CustomPad::scriptSetActiveBackground>(
        ctx, "activeBackground");
    dukglue::registerProperty<&CustomPad::scriptGetUseAlphaVelocity, &CustomPad::scriptSetUseAlphaVelocity>(
        ctx, "useAlphaVelocity");

    registerKind<CustomModWheel>(ctx, "Modwheel");
    dukglue::setBaseClass<Vuvazi::CustomKnob, CustomModWheel>(ctx);
    registerKind<CustomPitchWheel>(ctx, "Pitchwheel");
    dukglue::setBaseClass<Vuvazi::CustomKnob, CustomPitchWheel>(ctx);

    using Waveform = CustomWaveformDisplayer;
    registerKind<Waveform>(ctx, "Waveform");
    dukglue::setBaseClass<Vuvazi::CustomPanelItem, Waveform>(ctx);
    dukglue::registerProperty<&Waveform::scriptGetScroll, &Waveform::scriptSetScroll>(ctx, "scroll");
    dukglue::registerProperty<&Waveform::scriptGetZoom, &Waveform::scriptSetZoom>(ctx, "zoom");
    dukglue::registerProperty<&Waveform::scriptGetScalingFactor, &Waveform::scriptSetScalingFactor>(
        ctx, "scalingFactor");
    dukglue::registerProperty<&Waveform::scriptGetSampleSource, &Waveform::scriptSetSampleSource>(
        ctx, "sampleSource");
    dukglue::registerProperty<&Waveform::scriptGetCurrentWaveform, &Waveform::scriptSetCurrentWaveform>(
        ctx, "currentWaveform");
    dukglue::registerProperty<&Waveform::scriptNumWaveforms>(ctx, "numWaveforms");
    dukglue::registerMethod<&Waveform::scriptGetWaveformName>(ctx, "getWaveformName");
    dukglue::registerMethod<&Waveform::scriptSetSample>(ctx, "setSample");
    dukglue::registerMethod<&Waveform::scriptGetSample>(ctx, "getSample");
    dukglue::registerMethod<&Waveform::scriptShiftSamples>(ctx, "shiftSamples");
    dukglue::registerProperty<&Waveform::scriptGetActiveAreaStart, &Waveform::scriptSetActiveAreaStart>(
        ctx, "activeAreaStart");
    dukglue::registerProperty<&Waveform::scriptGetActiveAreaEnd, &Waveform::scriptSetActiveAreaEnd>(
        ctx, "activeAreaEnd");
    dukglue::registerProperty<&Waveform::scriptNumSamples>(ctx, "numSamples");
    dukglue::registerProperty<&Waveform::scriptCanvasWidth>(ctx, "canvasWidth");
    dukglue::registerProperty<&Waveform::scriptCanvasHeight>(ctx, "canvasHeight");
    dukglue::registerProperty<&Waveform::scriptCanvasX>(ctx, "canvasX");
    dukglue::registerProperty<&Waveform::scriptCanvasY>(ctx, "canvasY");
    dukglue::registerMethod<&Waveform::scriptToY>(ctx, "toY");
    dukglue::registerMethod<&Waveform::scriptFromY>(ctx, "fromY");
    dukglue::registerProperty<&Waveform::scriptGetCurrentDeformer, &Waveform::scriptSetCurrentDeformer>(
        ctx, "currentDeformer");
    dukglue::registerProperty<&Waveform::scriptNumDeformers>(ctx, "numDeformers");
    dukglue::registerMethod<&Waveform::scriptGetDeformerName>(ctx, "getDeformerName");
    dukglue::registerMethod<&Waveform::scriptDeformStart>(ctx, "deformStart");
    dukglue::registerMethod<&Waveform::scriptDeformMove>(ctx, "deformMove");
    dukglue::registerMethod<&Waveform::scriptDeformEnd>(ctx, "deformEnd");
    dukglue::registerProperty<&Waveform::scriptGetPlayHead, &Waveform::scriptSetPlayHead>(ctx, "playHead");
}
} // namespace Reru
