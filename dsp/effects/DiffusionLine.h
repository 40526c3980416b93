#pragma once

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** The loop of the diffuser delays: one circular line that holds four allpass diffusers (gain
    0.5, lengths 0.3747, 0.2823, 0.7309 and 1 times 0.4 · min(A, B) · d2, plus one frame each)
    followed by the delay, read by a tap A frames back and a tap B frames back. The write
    position moves down one frame per sample, so the value written k frames ago sits k places
    above it.

    A change of lengths or diffusion is never crossfaded: the owner's wet signal fades out,
    the line empties, the new settings take over and the wet signal fades back in, each fade
    lasting 1 / ramp step frames. The layout only changes at a block start. */
class DiffusionLine
{
public:
    /** Where one block reads and writes; moved down by one per frame. */
    struct Positions
    {
        int32_t stage[5]; ///< p0 (the chain's input) … p4 (the chain's output)
        int32_t tapA;
        int32_t tapB;
        bool aLonger;     ///< A > B: the loop feeds back tap A
        int32_t reach;    ///< the farthest place above p0 that the layout touches
        bool readsNewest; ///< a tap reads p0 itself, the place about to be written
    };

    DiffusionLine() = default;
    DiffusionLine(const DiffusionLine&) = delete;
    DiffusionLine& operator=(const DiffusionLine&) = delete;

    /** N = trunc(rate · seconds) places in an array of N + spare floats, reallocated only when
        N changes, then cleared; the write position returns to 0. A rate that is not above 0
        leaves no line. Set-up only. */
    void allocate(float sampleRate, float seconds, int32_t spare);
    bool hasLine() const { return buffer != nullptr; }
    /** N: 9 until a line exists. */
    int32_t places() const { return size; }

    /** T frames halved while 1.5 · T > N − 1, so both taps and the chain fit. A time that is
        not finite counts as 0. */
    float fit(float frames) const;
    /** A = trunc(T) + spread, B = trunc(T) − spread (trunc(T) when that is negative), the spread
        being trunc(rate · 0.04 · d2) frames; a changed A or B asks for a switch. */
    void setLengths(float frames, float sampleRate);
    /** The target d2; a changed value asks for a switch (the diffusers' lengths follow it). */
    void setDiffusion(float d2);
    float diffusionTarget() const { return targetDiffusion; }

    /** Targets in force at once, no fade, no switch pending, write position 0. */
    void settle();

    /** This block's layout from the lengths and diffusion in force. */
    Positions begin() const;
    /** Ends the block at the positions reached. */
    void end(const Positions& p) { writeIndex = p.stage[0]; }

    /** Per frame, first: an idle line with a switch pending starts fading out. */
    void startFadeIfChanged()
    {
        if (!fadingOut && !fadingIn && changeCount != takenCount)
        {
            fadingOut = true;
            fade = 0.0f;
        }
    }
    bool fading() const { return fadingOut || fadingIn; }
    /** 0 … 1: the share of the dry input in the owner's output while fading. */
    float fadeAmount() const { return fade; }

    float read(int32_t place) const { return buffer[place]; }

    /** The chain: u in at p0, the diffused signal left at p4 to age until the taps read it. */
    void diffuse(const Positions& p, float u)
    {
        float* const l = buffer.get();
        const float y1 = l[p.stage[1]] - 0.5f * u;
        l[p.stage[0]] = u + 0.5f * y1;
        const float y2 = l[p.stage[2]] - 0.5f * y1;
        l[p.stage[1]] = y1 + 0.5f * y2;
        const float y3 = l[p.stage[3]] - 0.5f * y2;
        l[p.stage[2]] = y2 + 0.5f * y3;
        const float y4 = l[p.stage[4]] - 0.5f * y3;
        l[p.stage[3]] = y3 + 0.5f * y4;
        l[p.stage[4]] = y4;
    }

    void moveDown(Positions& p) const
    {
        const int32_t top = size - 1;
        for (int32_t& s : p.stage)
            s = s == 0 ? top : s - 1;
        p.tapA = p.tapA == 0 ? top : p.tapA - 1;
        p.tapB = p.tapB == 0 ? top : p.tapB - 1;
    }

    /** Per frame, last: the fade moves by one ramp step; at the bottom of a fade-out the line
        empties and the pending settings take over (for the next block's layout). */
    void stepFade(float rampStep, const Positions& p)
    {
        if (fadingOut)
        {
            fade += rampStep;
            if (fade > 0.999f) switchOver(p);
        }
        else if (fadingIn)
        {
            fade -= rampStep;
            if (fade < 0.001f)
            {
                fade = 0.0f;
                fadingIn = false;
            }
        }
    }

private:
    struct Layout
    {
        int32_t lengths[4];
        int32_t chain; ///< L1 + L2 + L3 + L4: p4 above p0
    };
    static Layout layoutFor(int32_t a, int32_t b, float d2);
    void switchOver(const Positions& p);
    void clearAbove(int32_t start, int32_t count);

    std::unique_ptr<float[]> buffer;
    int32_t size = 9;
    int32_t allocated = 0;
    int32_t writeIndex = 0;
    int32_t targetA = 0, targetB = 0, currentA = 0, currentB = 0;
    float targetDiffusion = 0.0f, currentDiffusion = 0.0f;
    bool fadingOut = false;
    bool fadingIn = false;
    float fade = 0.0f;
    int32_t changeCount = 0;
    int32_t takenCount = 0;
};
} // namespace Duzar::Ruzave
