#pragma once

#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Imposes the tonal character of a device (a speaker, a telephone, a gramophone, a studio
    monitor ...) on a stereo signal. Each of 32 profiles is a fixed chain of up to two high-pass
    sections, four bells and two low-pass sections; Depth morphs every section from neutral to the
    full profile, Vary lets the depth wander, and a profile change fades to the dry signal, switches
    with cleared states and fades back. */
class ProfiledEQ : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        depthParameter,
        varyParameter,
        profileParameter,
        depthOffsetParameter,
    };
    static constexpr int64_t visibleCount = 3;
    static constexpr int64_t parameterCount = 4;
    static constexpr int32_t profileCount = 32;

    enum Section
    {
        highPass1,
        highPass2,
        lowPass1,
        lowPass2,
        bell1,
        bell2,
        bell3,
        bell4,
        sectionCount,
    };

    ProfiledEQ(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ProfiledEQ() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    static const vqParameterDescriptor* parameterTable();
    static const char* profileName(int32_t profile);

    float getDepth() const { return depth; }
    float getVariedDepth() const { return variedDepth; }
    float getDepthTarget() const { return depthTarget; }
    float getCrossfade() const { return crossfade; }
    float getProfileGain() const { return profileGain; }
    float getHighPassMix(int k) const { return k == 0 ? highPassMix1 : highPassMix2; }
    int32_t getAppliedProfile() const { return appliedProfile; }
    bool isSectionOn(Section s) const { return sectionOn[s]; }
    const SmoothedBiquad& leftSection(Section s) const { return sections[2 * s]; }

private:
    /** Both channels side by side in one pair of double lanes. */
    typedef double Pair __attribute__((vector_size(16)));

    void design(bool immediate);
    void clearStates();
    /** One section on both channels with the left section's design (the right holds a copy of
        it), in transposed direct form II: the next section waits only for one multiply and one
        add, where the direct form makes it wait for five operations and two conversions. */
    Pair runSection(Section s, Pair x);

    // The designs of each section, left and right (the right a copy of the left). The samples run
    // through both channels' states side by side and stay in double from input to output: the
    // low corners need double precision, and rounding to float between sections would only add
    // conversions to the path from one section to the next.
    SmoothedBiquad sections[2 * sectionCount];
    Pair states[sectionCount][2] = {};
    bool sectionOn[sectionCount] = {};
    bool bellFlat[4] = {};
    float highPassMix1 = 0.0f;
    float highPassMix2 = 0.0f;
    float varyAmount = 0.0f;
    float depthTarget = 0.0f;
    float depth = 0.0f;
    float variedDepth = 0.0f;
    float depthOffset = 1.0f;
    int32_t appliedProfile = 0;
    int32_t selectedProfile = 0;
    float crossfade = 0.0f;
    float crossfadeStep = 0.0f;
    float profileGain = 1.0f;
    float depthCoefficient = 0.0f;
    int32_t depthInterval = 1;
    int32_t varyInterval = 1;
    int32_t depthCountdown = 1;
    int32_t varyCountdown = 1;
};
} // namespace Duzar::Ruzave
