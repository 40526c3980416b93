#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Records the mono sum of its input in a quarter-second ring and, on request, draws the
    stretch before the last rising zero crossing as a min/max trace of up to 1000 points. It
    writes no audio. */
class Oscilloscope : public TarnEffect
{
public:
    /** The data of a display request (command 0, size 16). */
    struct DisplayRequest
    {
        int32_t pointCount;
        int32_t reserved;
        /** pointCount pairs (minimum, maximum), filled oldest first. */
        int16_t* points;
    };
    static_assert(sizeof(DisplayRequest) == 16);

    static constexpr int32_t maxPoints = 1000;

    Oscilloscope(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Oscilloscope() override;

    /** Command 0 with size 16 and a DisplayRequest: fills its points and answers true (true
        with nothing written for a count of 0 or less). False for any other command, for a
        count above maxPoints, a missing point array, or before the first prepare. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** Sizes the ring to a quarter second and clears it. */
    bool prepare(vqStreamInfo* info) override;
    /** Reads the inputs only; the outputs and the flags stay as they are. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    int32_t getRingLength() const { return ringLength; }
    float getTriggerPosition() const { return triggerPosition; }
    /** The ring samples per display point of the last request (at most 1). */
    float getLastStep() const { return lastStep; }
    /** The scale of the last request's trace. */
    float getLastScale() const { return lastScale; }

private:
    void draw(int32_t count, int16_t* points);

    std::unique_ptr<float[]> ring;
    int32_t ringCapacity = 0;
    int32_t ringLength = 0;
    int32_t writePosition = 0;
    float previousSum = 0.0f;
    float triggerPosition = 0.0f;
    float pointTable[maxPoints][2] = {};
    float lastStep = 0.0f;
    float lastScale = 0.0f;
};
} // namespace Duzar::Ruzave
