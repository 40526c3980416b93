#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** One synthesised drum built from up to ten sound components. The component models are plain
    value types nested here; each renders one sample per call from a parameter block that the
    engine fills. They are defined in the DrumSynth*.h headers of this folder. */
class DrumSynth
{
public:
    struct DrumFilter;
    struct WaveTableReader;
    struct DriveShaper;
    struct KneeClipper;
    struct PhaseTriple;

    struct KickParams;
    struct KickModel;
    struct Kick9Params;
    struct Kick9Model;
    struct ModalParams;
    struct ModalModel;
    struct GrainNoiseParams;
    struct GrainNoiseModel;
    struct SampleLayerParams;
    struct SampleLayerModel;
    struct ResonatorParams;
    struct ResonatorModel;

    /** Entries in one cycle of the shared sine-like and cubed-sine tables. */
    static constexpr int32_t tableSize = 10000;

    /** One cycle of the sine-like wave every model reads, tableSize entries plus a copy of the
        first so that an interpolating read never wraps. Built on first use, from any thread. */
    static const float* sineLikeTable();
    /** The cube of the sine-like cycle, laid out alike. */
    static const float* cubedSineTable();

    /** The symmetric curve of DriveShaper with the gain the caller keeps. */
    static float symmetricDrive(float gain, float x, float amount);
};
} // namespace Duzar::Ruzave
