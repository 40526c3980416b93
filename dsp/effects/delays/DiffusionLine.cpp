#include "dsp/effects/delays/DiffusionLine.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
/** Fewer places could not hold the four diffusers and the taps apart. */
constexpr int32_t fewestPlaces = 64;
constexpr int32_t mostPlaces = 1 << 28;
} // namespace

void DiffusionLine::allocate(float sampleRate, float seconds, int32_t spare)
{
    const float wanted = sampleRate > 0.0f ? std::trunc(sampleRate * seconds) : 0.0f;
    const int32_t n = wanted >= float(mostPlaces) ? mostPlaces : int32_t(std::max(wanted, 0.0f));
    if (n < fewestPlaces)
    {
        buffer.reset();
        allocated = 0;
        size = 9;
        writeIndex = 0;
        return;
    }
    if (n != size || !buffer || allocated != n + spare)
    {
        buffer.reset();
        buffer = std::make_unique<float[]>(size_t(n) + size_t(spare));
        allocated = n + spare;
        size = n;
    }
    std::fill_n(buffer.get(), allocated, 0.0f);
    writeIndex = 0;
}

float DiffusionLine::fit(float frames) const
{
    if (!std::isfinite(frames) || !(frames > 0.0f)) return 0.0f;
    while (1.5f * frames > float(size - 1))
        frames *= 0.5f;
    return frames;
}

void DiffusionLine::setLengths(float frames, float sampleRate)
{
    const int32_t t = int32_t(fit(frames));
    const float spreadFrames = std::trunc(sampleRate * 0.04f * targetDiffusion);
    const int32_t spread = spreadFrames > 0.0f ? int32_t(std::min(spreadFrames, float(mostPlaces))) : 0;
    const int32_t a = t + spread;
    const int32_t b = t - spread < 0 ? t : t - spread;
    if (a != targetA || b != targetB) ++changeCount;
    targetA = a;
    targetB = b;
}

void DiffusionLine::setDiffusion(float d2)
{
    if (d2 != targetDiffusion) ++changeCount;
    targetDiffusion = d2;
}

void DiffusionLine::settle()
{
    currentA = targetA;
    currentB = targetB;
    currentDiffusion = targetDiffusion;
    changeCount = 0;
    takenCount = 0;
    fadingOut = false;
    fadingIn = false;
    fade = 0.0f;
    writeIndex = 0;
}

DiffusionLine::Lengths DiffusionLine::lengthsFor(int32_t a, int32_t b, float d2)
{
    const float d = float(std::min(a, b)) * 0.4f * d2;
    Lengths lengths;
    lengths.diffusers[0] = int32_t(0.3747f * d) + 1;
    lengths.diffusers[1] = int32_t(0.2823f * d) + 1;
    lengths.diffusers[2] = int32_t(0.7309f * d) + 1;
    lengths.diffusers[3] = int32_t(d) + 1;
    lengths.chain = lengths.diffusers[0] + lengths.diffusers[1] + lengths.diffusers[2] + lengths.diffusers[3];
    return lengths;
}

DiffusionLine::Layout DiffusionLine::blockLayout() const
{
    // The lengths fit by construction; held inside the line all the same, so that no setting
    // can ever index outside it.
    const int32_t a = std::clamp(currentA, 0, size - 1);
    const int32_t b = std::clamp(currentB, 0, size - 1);
    const Lengths lengths = lengthsFor(a, b, currentDiffusion);
    auto wrap = [this](int32_t place) { return place >= size ? place - size : place; };
    Layout layout;
    layout.stage[0] = writeIndex;
    for (int s = 0; s < 4; ++s)
        layout.stage[s + 1] = wrap(layout.stage[s] + std::min(lengths.diffusers[s], size - 1));
    layout.tapA = wrap(writeIndex + a);
    layout.tapB = wrap(writeIndex + b);
    layout.reach = std::max({a, b, lengths.chain});
    layout.readsNewest = a == 0 || b == 0;
    return layout;
}

void DiffusionLine::switchOver(int32_t next, const Layout& layout)
{
    // Emptying the whole line would cost a pass over all of it within one sample. Every place
    // more than the farthest reach of the old or the new layout above the write position is
    // written by the chain's input before any tap or diffuser reaches it, so clearing up to
    // that reach sounds the same (unless a tap reads the newest place itself).
    const int32_t a = std::clamp(targetA, 0, size - 1);
    const int32_t b = std::clamp(targetB, 0, size - 1);
    const Lengths lengths = lengthsFor(a, b, targetDiffusion);
    const int32_t reach = std::max({layout.reach, a, b, lengths.chain});
    if (layout.readsNewest || a == 0 || b == 0 || reach >= size - 1)
        std::fill_n(buffer.get(), allocated, 0.0f);
    else
        clearAbove(next, reach + 1);

    currentDiffusion = targetDiffusion;
    currentA = targetA;
    currentB = targetB;
}

void DiffusionLine::clearAbove(int32_t start, int32_t count)
{
    const int32_t first = std::min(count, size - start);
    std::fill_n(buffer.get() + start, first, 0.0f);
    if (count > first) std::fill_n(buffer.get(), count - first, 0.0f);
}
} // namespace Duzar::Ruzave
