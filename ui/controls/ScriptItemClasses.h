#pragma once

typedef struct duk_hthread duk_context;

namespace Reru
{
/** Registers the instrument's own panel item classes after the generic ones: "VuLed" and
    "VuMeter" (over the panel item prototype), "XYPad" (over "Panel", made with new
    XYPad(name, tagX, tagY)), "MidiInputLed" and "MidiLearnButton" (over "Button"), "Keyboard" (over
    the panel item prototype, with "findPadByNote" and "notifyNotes"), "Pad" (over "Panel", with
    "note", "internalPad", "activeBackground" and "useAlphaVelocity"), "Modwheel" and
    "Pitchwheel" (over "Knob"); each made with new Kind(name). */
void registerScriptItemClasses(duk_context* context);
} // namespace Reru
