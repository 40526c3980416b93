#pragma once

#include <cstdint>

namespace Reru
{
/** The sample loops the routing modules run on every block, over both channels of a stereo pair
    at once, eight frames of each at a time where the processor allows. Each keeps the roundings of
    its plain loop (a multiply and an add stay two roundings): the results are the plain loop's,
    bit for bit. The arguments are pairs of channels (left, right); a channel written is not
    another channel read, unless it is that same channel of the pair. */
namespace RoutingKernels
{
/** out[c][i] = +0 for both channels c, i below n: a piece of a control period in four turns of
    stores, for fewer instructions than a call of the library's general fill takes. */
void clearPair(float* const* out, std::int32_t n);
/** out[c][i] = dry[c][i] + (wet[c][i] - dry[c][i]) * gain for both channels c, i below n. */
void mixDryWet(float* const* out, const float* const* dry, const float* const* wet, float gain,
               std::int32_t n);
/** sums[c][i] += dry[c][i] + (wet[c][i] - dry[c][i]) * gain: the mix added where it goes.
    Answers whether every sum it stored is finite. */
bool addDryWet(float* const* sums, const float* const* dry, const float* const* wet, float gain,
               std::int32_t n);
/** out[c][i] += in[c][i] * gain, answering whether every in[c][i] it read is finite. */
bool addScaledSeeingInput(float* const* out, const float* const* in, float gain, std::int32_t n);
/** out[c][i] = in[c][i] * gain + 0: what addScaledSeeingInput leaves in zeros (a product of -0
    becomes +0 there too), without reading them; answers as it does. */
bool storeScaledSeeingInput(float* const* out, const float* const* in, float gain, std::int32_t n);
} // namespace RoutingKernels
} // namespace Reru
