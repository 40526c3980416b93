#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

// Codes of the VST2 calling interface that the FST header has no name for. Everything else
// uses FST's names, since the host bridge and the engine share that header.

/** Dispatcher opcode: fill the display properties of parameter `index` (ptr); FST has not
    identified the opcode, so its 2.4 number is named here. */
inline constexpr VstInt32 effGetParameterProperties = 56;

/** The vendor-specific dispatcher call that carries the mouse wheel to the editor: index
    'stCA', value 'Whee', opt the wheel distance. */
inline constexpr VstInt32 kVendorSpecificWheelIndex = CCONST('s', 't', 'C', 'A');
inline constexpr VstIntPtr kVendorSpecificWheelValue = CCONST('W', 'h', 'e', 'e');
