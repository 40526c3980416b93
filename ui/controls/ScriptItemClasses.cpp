/*
 * Makes the instrument's item kinds available to Duktape scripts as global constructors. For each
 * kind, registerKind creates the class and its constructor, then setBaseClass links its prototype
 * to a generic kind, and the property and method calls fill in its own members. When a script uses
 * new, constructItem or constructXYPad builds the C++ item and returns it as a script object. No
 * kind registered here is the base of another, so the order matters within a kind, not between the
 * groups.
 */
#include "ui/controls/ScriptItemClasses.h"

#include "platform/script/Dukglue.h"
#include "ui/controls/CustomKeyboard.h"
#include "ui/controls/CustomMidiItems.h"
#include "ui/controls/CustomPad.h"
#include "ui/controls/CustomVuItems.h"
#include "ui/controls/CustomWaveformDisplayer.h"
#include "ui/controls/CustomXYPad.h"
#include "ui/controls/Wheels.h"
#include "ui/editor/CustomContainer.h"
#include "ui/editor/CustomKnob.h"
#include "ui/editor/CustomPluginUI.h"

#include <duktape.h>

namespace Reru
{
namespace
{
// Serves the kinds made from a name alone. A call without new and an argument that is not a string
// both raise a script error before the item is allocated; duk_error does not come back, so its
// return only satisfies the function's type.
template <class Kind> duk_ret_t constructItem(duk_context* ctx)
{
    if (!duk_is_constructor_call(ctx))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "an instrument item is made with new");
    const std::string name = duk_require_string(ctx, 0);
    Kind* item = new Kind(name);
    item->setCreatorContext(ctx);
    // Entered in the list before the push, so the item is already recorded should the push raise
    // an error.
    Vuvazi::UnplacedItems::add(item, ctx);
    dukglue::push(ctx, item);
    // One result is on the stack. Because it is an object, it takes the place of the default
    // instance that new prepared, so the script holds the object pushed for the C++ item.
    return 1;
}

// Takes two tags after the name, and all three arguments are checked before the pad is allocated.
// Both tags are required, so an axis without a parameter is asked for with a negative number, as
// in new XYPad("pad", 5, -1).
duk_ret_t constructXYPad(duk_context* ctx)
{
    if (!duk_is_constructor_call(ctx))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "an instrument item is made with new");
    const std::string name = duk_require_string(ctx, 0);
    const auto tagX = static_cast<int>(duk_require_int(ctx, 1));
    const auto tagY = static_cast<int>(duk_require_int(ctx, 2));
    auto* item = new CustomXYPad(name, tagX, tagY);
    item->setCreatorContext(ctx);
    Vuvazi::UnplacedItems::add(item, ctx);
    dukglue::push(ctx, item);
    return 1;
}

template <class Kind>
void registerKind(duk_context* ctx, const char* name, duk_c_function constructor = constructItem<Kind>,
                  duk_idx_t arguments = 1)
{
    // The class comes first, because pushPrototype below looks the prototype up by the same type.
    dukglue::registerClass<Kind>(ctx, name);
    // Duktape fits the call to this count: extra arguments are dropped and missing ones arrive as
    // undefined, which the constructors' require calls then reject.
    duk_push_c_function(ctx, constructor, arguments);
    dukglue::detail::pushPrototype(ctx, typeid(Kind));
    // The function sits at -2 under the prototype. This call pops the prototype and the next one
    // pops the function, leaving the stack as it was; the link is what lets instanceof recognise
    // the items.
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, name);
}

void registerLevelClasses(duk_context* ctx)
{
    registerKind<CustomChannelVuLed>(ctx, "VuLed");
    dukglue::setBaseClass<Vuvazi::CustomPanelItem, CustomChannelVuLed>(ctx);

    registerKind<CustomChannelVuMeter>(ctx, "VuMeter");
    dukglue::setBaseClass<Vuvazi::CustomPanelItem, CustomChannelVuMeter>(ctx);
    dukglue::registerProperty<&CustomChannelVuMeter::scriptGetProvider,
                              &CustomChannelVuMeter::scriptSetProvider>(ctx, "provider");
    dukglue::registerProperty<&CustomChannelVuMeter::scriptGetChannel,
                              &CustomChannelVuMeter::scriptSetChannel>(ctx, "channel");
    // The four level readings get no setter, unlike provider, channel and peakHoldTime.
    dukglue::registerProperty<&CustomChannelVuMeter::scriptGetPeak>(ctx, "peak");
    dukglue::registerProperty<&CustomChannelVuMeter::scriptGetPeakDb>(ctx, "peakDb");
    dukglue::registerProperty<&CustomChannelVuMeter::scriptGetPeakHold>(ctx, "peakHold");
    dukglue::registerProperty<&CustomChannelVuMeter::scriptGetPeakHoldDb>(ctx, "peakHoldDb");
    dukglue::registerProperty<&CustomChannelVuMeter::scriptGetPeakHoldTime,
                              &CustomChannelVuMeter::scriptSetPeakHoldTime>(ctx, "peakHoldTime");
}

void registerPadAndMidiClasses(duk_context* ctx)
{
    // The default argument constructItem<Kind> is instantiated only where it is used, so passing a
    // constructor here spares CustomXYPad a constructor that takes just a name.
    registerKind<CustomXYPad>(ctx, "XYPad", constructXYPad, 3);
    dukglue::setBaseClass<Vuvazi::CustomContainer, CustomXYPad>(ctx);
    dukglue::registerProperty<&CustomXYPad::scriptGetHotspot, &CustomXYPad::scriptSetHotspot>(ctx, "hotspot");
    // A write to valueX or valueY goes through FakeControl::setValue: 1.5 is stored as 1 and the
    // hotspot moves, but whenChanged stays silent, as only dragTo calls it.
    dukglue::registerProperty<&CustomXYPad::scriptGetValueX, &CustomXYPad::scriptSetValueX>(ctx, "valueX");
    dukglue::registerProperty<&CustomXYPad::scriptGetValueY, &CustomXYPad::scriptSetValueY>(ctx, "valueY");
    dukglue::registerMethod<&CustomXYPad::scriptAddVertex>(ctx, "addVertex");
    dukglue::registerMethod<&CustomXYPad::scriptRemoveVertex>(ctx, "removeVertex");
    dukglue::registerMethod<&CustomXYPad::scriptSetBitmap>(ctx, "setBitmap");

    registerKind<CustomMidiInputLed>(ctx, "MidiInputLed");
    dukglue::setBaseClass<Vuvazi::CustomButton, CustomMidiInputLed>(ctx);
    registerKind<CustomMidiLearnButton>(ctx, "MidiLearnButton");
    dukglue::setBaseClass<Vuvazi::CustomButton, CustomMidiLearnButton>(ctx);
}
} // namespace

void registerScriptItemClasses(duk_context* ctx)
{
    if (!ctx) return;

    registerLevelClasses(ctx);
    registerKind<CustomKeyboard>(ctx, "Keyboard");
    dukglue::setBaseClass<Vuvazi::CustomPanelItem, CustomKeyboard>(ctx);
    dukglue::registerMethod<&CustomKeyboard::scriptFindPadByNote>(ctx, "findPadByNote");
    // notifyNotes is a plain field, so there are no accessors to name as template arguments. The
    // unary plus turns each captureless lambda into a function pointer.
    dukglue::registerProperty(
        ctx, +[](CustomKeyboard* keyboard) { return keyboard->notifyNotes; },
        +[](CustomKeyboard* keyboard, bool state) { keyboard->notifyNotes = state; }, "notifyNotes");

    registerKind<CustomPad>(ctx, "Pad");
    dukglue::setBaseClass<Vuvazi::CustomContainer, CustomPad>(ctx);
    dukglue::registerProperty<&CustomPad::scriptGetNote, &CustomPad::scriptSetNote>(ctx, "note");
    // The getter's deduced return type is a value, so the script gets a copy of the string and not
    // a reference into the pad.
    dukglue::registerProperty(
        ctx, +[](CustomPad* pad) { return pad->internalPad; },
        +[](CustomPad* pad, std::string name) { pad->internalPad = std::move(name); }, "internalPad");
    dukglue::registerProperty<&CustomPad::scriptGetActiveBackground, &CustomPad::scriptSetActiveBackground>(
        ctx, "activeBackground");
    dukglue::registerProperty<&CustomPad::scriptGetUseAlphaVelocity, &CustomPad::scriptSetUseAlphaVelocity>(
        ctx, "useAlphaVelocity");

    registerKind<CustomModWheel>(ctx, "Modwheel");
    // Linked straight to the knob although ModWheel lies between them in C++: that layer is not
    // registered with scripts. The same holds for PitchWheel below.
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
    // Getter only, like numSamples, the four canvas properties and numDeformers below.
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

    registerPadAndMidiClasses(ctx);
}
} // namespace Reru
