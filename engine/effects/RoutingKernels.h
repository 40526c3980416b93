#pragma once

#include <cstdint>

namespace Reru
{
/** The sample loops the routing modules run on every block, eight frames at a time where the
    processor allows. Each keeps the roundings of its plain loop (a multiply and an add stay two
    roundings): the results are the plain loop's, bit for bit. */
namespace RoutingKernels
{
/** out[i] = dry[i] + (wet[i] - dry[i]) * gain for i below n. */
void mixDryWet(float* out, const float* dry, const float* wet, float gain, std::int32_t n);
/** sums[i] += dry[i] + (wet[i] - dry[i]) * gain for i below n: the mix added where it goes.
    Answers whether every sum it stored is finite. */
bool addDryWet(float* sums, const float* dry, const float* wet, float gain, std::int32_t n);
/** out[i] += in[i] * gain for i below n, answering whether every in[i] it read is finite. */
bool addScaledSeeingInput(float* out, const float* in, float gain, std::int32_t n);
/** out[i] = in[i] * gain + 0 for i below n: what addScaledSeeingInput leaves in zeros (a product
    of -0 becomes +0 there too), without reading them; answers as it does. */
bool storeScaledSeeingInput(float* out, const float* in, float gain, std::int32_t n);
} // namespace RoutingKernels
} // namespace Reru
