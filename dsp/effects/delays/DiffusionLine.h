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

    /** A > B in this block's layout: the loop feeds back tap A, else tap B. */
    bool tapALonger() const { return currentA > currentB; }

    /** One block of frames. For each frame, frame(index, tap A, tap B, fading, fade amount)
        makes the owner's output and returns the loop input u (already lowered for a fade);
        the line then runs u through the diffusers. Before each frame an idle line with a switch
        pending starts fading out; after it the fade moves by one ramp step, and at the bottom
        of a fade-out the line empties and the pending settings take over for the next block.
        While fading, the fade amount (0 … 1) is the dry input's share of the owner's output. */
    template <class Frame> void run(int64_t frames, float rampStep, Frame&& frame)
    {
        const Layout layout = blockLayout();
        float* const l = buffer.get();
        // All positions move down together; within a stretch where none of them wraps they are
        // fixed pointers indexed by the frame.
        int32_t at[7];
        for (int k = 0; k < 5; ++k)
            at[k] = layout.stage[k];
        at[5] = layout.tapA;
        at[6] = layout.tapB;
        bool out = fadingOut, in = fadingIn;
        float f = fade;
        const int32_t changes = changeCount;
        int32_t taken = takenCount;

        int64_t done = 0;
        while (done < frames)
        {
            int32_t lowest = at[0];
            for (int k = 1; k < 7; ++k)
                lowest = at[k] < lowest ? at[k] : lowest;
            const int64_t stretch = frames - done < int64_t(lowest) + 1 ? frames - done : int64_t(lowest) + 1;
            float* const p0 = l + at[0];
            float* const p1 = l + at[1];
            float* const p2 = l + at[2];
            float* const p3 = l + at[3];
            float* const p4 = l + at[4];
            const float* const a = l + at[5];
            const float* const b = l + at[6];
            for (int64_t j = 0; j < stretch; ++j)
            {
                if (!out && !in && changes != taken)
                {
                    out = true;
                    f = 0.0f;
                }
                const float u = frame(done + j, a[-j], b[-j], out || in, f);
                const float y1 = p1[-j] - 0.5f * u;
                p0[-j] = u + 0.5f * y1;
                const float y2 = p2[-j] - 0.5f * y1;
                p1[-j] = y1 + 0.5f * y2;
                const float y3 = p3[-j] - 0.5f * y2;
                p2[-j] = y2 + 0.5f * y3;
                const float y4 = p4[-j] - 0.5f * y3;
                p3[-j] = y3 + 0.5f * y4;
                p4[-j] = y4;
                if (out)
                {
                    f += rampStep;
                    if (f > 0.999f)
                    {
                        const int32_t next = at[0] - int32_t(j) - 1;
                        switchOver(next < 0 ? next + size : next, layout);
                        taken = changes;
                        out = false;
                        in = true;
                        f = 1.0f;
                    }
                }
                else if (in)
                {
                    f -= rampStep;
                    if (f < 0.001f)
                    {
                        f = 0.0f;
                        in = false;
                    }
                }
            }
            for (int32_t& place : at)
            {
                place -= int32_t(stretch);
                if (place < 0) place += size;
            }
            done += stretch;
        }
        writeIndex = at[0];
        fadingOut = out;
        fadingIn = in;
        fade = f;
        takenCount = taken;
    }

private:
    struct Lengths
    {
        int32_t diffusers[4];
        int32_t chain; ///< L1 + L2 + L3 + L4: p4 above p0
    };
    /** Where a block reads and writes, above the write position p0. */
    struct Layout
    {
        int32_t stage[5]; ///< p0 (the chain's input) … p4 (the chain's output)
        int32_t tapA;
        int32_t tapB;
        int32_t reach;    ///< the farthest place above p0 that the layout touches
        bool readsNewest; ///< a tap reads p0 itself, the place about to be written
    };
    static Lengths lengthsFor(int32_t a, int32_t b, float d2);
    Layout blockLayout() const;
    /** Empties the line for the new settings and puts them in force; next is the write
        position of the coming frame, layout the one the block still uses. */
    void switchOver(int32_t next, const Layout& layout);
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
