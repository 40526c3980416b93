#pragma once

#include <string>

namespace Vuvazi::Dsp
{
/** A level in decibels as a factor: 0 below -96 dB, else 10^(dB / 20). */
float decibelsToLinear(float decibels);
/** A factor in decibels: -150 below 3.1622776e-8, else 20 log10(x). */
float linearToDecibels(float x);
/** The display of a gain factor: "-oo" below 0.001, else "-6.0 dB". */
std::string formatGain(float x);
} // namespace Vuvazi::Dsp
