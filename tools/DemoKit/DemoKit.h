#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

/** The demo drum kit: every hit synthesised from a seed, so the same seed always gives the same
    files, and written as 24-bit WAV or FLAC: mono, or, for the kit the demo ships, stereo for the
    drums placed off centre. */
namespace DemoKit
{
enum class Drum
{
    kick,
    snare,
    rim,
    clap,
    closedHat,
    openHat,
    lowTom,
    midTom,
    highTom,
    crash
};

enum class FileFormat
{
    wav,
    flac
};

struct DrumSpec
{
    Drum drum;
    const char* name;
    /** The frequency the hit settles on (a sine that dominates its tail), or 0 for unpitched drums. */
    double pitchHz;
    double seconds;
    FileFormat format;
    /** Where the drum sits as a listener in front of the kit hears it, -1 (left) to 1 (right);
        0 for the drums in the middle, whose files stay mono. */
    double pan;
};

/** How writeKit places the drums: every hit mono in the centre, or each drum off centre as a
    stereo file carrying its place (the kit the demo ships). */
enum class Placement
{
    centred,
    placed
};

constexpr int sampleRate = 48000;
constexpr int bitsPerSample = 24;
constexpr int numVelocities = 3;
constexpr int numRoundRobins = 2;
constexpr std::uint32_t defaultSeed = 1;

std::span<const DrumSpec> drums();
const DrumSpec& specOf(Drum drum);

/** The peak level of a velocity layer (1 soft, 2 medium, 3 hard). */
double peakOfVelocity(int velocity);

/** One hit at sampleRate, peak-normalised to its velocity's level; velocity 1 to 3, round robin
    1 to 2. */
std::vector<float> renderHit(Drum drum, int velocity, int roundRobin, std::uint32_t seed = defaultSeed);

/** One hit placed at its drum's pan: interleaved left and right frames, the mono hit under a
    constant-power pan law, scaled so that the louder side peaks at the velocity's level. */
std::vector<float> renderPlacedHit(Drum drum, int velocity, int roundRobin, std::uint32_t seed = defaultSeed);

/** The number of channels of a drum's file under a placement: 2 for a drum placed off centre. */
int channelsOf(const DrumSpec& spec, Placement placement);

/** Rounds to 24-bit integers, full scale 2^23. */
std::vector<std::int32_t> quantize(const std::vector<float>& samples);

/** Interleaved samples of the given number of channels (1 or 2). */
std::vector<std::uint8_t> encodeWav(const std::vector<std::int32_t>& samples, int channels = 1);
/** Empty when libFLAC fails. */
std::vector<std::uint8_t> encodeFlac(const std::vector<std::int32_t>& samples, int channels = 1);

/** "kick_v1_rr1.wav" and the like. */
std::string fileName(const DrumSpec& spec, int velocity, int roundRobin);

/** The multisample that maps the kit onto the General MIDI drum notes, under "multisamples/". */
constexpr const char* multisampleName = "Demo Kit";
constexpr const char* multisampleFileName = "Demo Kit.velmm";

/** The note a drum plays on (General MIDI drum map); the drum sounds at its own pitch there. */
int noteOf(Drum drum);
/** The velocities (lowest, highest) that play a velocity layer. */
std::pair<int, int> velocityRange(int velocity);
/** "kick_v1_rr1.vuduv" and the like: the sample description of one hit. */
std::string descriptionName(const DrumSpec& spec, int velocity, int roundRobin);
/** The sample description of one hit: its audio file and root key. */
std::string describeHit(const DrumSpec& spec, int velocity, int roundRobin);
/** The multisample: one region per drum and velocity layer, its round robins taking turns. */
std::string describeKit();

/** The encoded file of one hit, in the drum's format, mono or placed. */
std::vector<std::uint8_t> renderFile(Drum drum, int velocity, int roundRobin,
                                     std::uint32_t seed = defaultSeed,
                                     Placement placement = Placement::centred);

/** The demo wavetable: wavetableRows single cycles of wavetableLength frames, a sine turning
    into a saw row by row, written as 24-bit mono WAV with its sample description under
    "wavetables/". A wavetable oscillator plays it with "numWavetablesIdx" 0 (16 rows) and the
    default length (2048). */
constexpr int wavetableRows = 16;
constexpr int wavetableLength = 2048;
constexpr const char* wavetableDescriptionName = "Sine To Saw.vuduv";
constexpr const char* wavetableAudioName = "Sine To Saw.wav";
/** Row r is (1 - r / 15) of a sine plus r / 15 of a saw (the first 64 harmonics), peak 0.8. */
std::vector<float> renderWavetable();
/** The description: its audio by content path. */
std::string describeWavetable();
/** Writes the wavetable's audio and description to outFolder/wavetables/. */
bool writeWavetable(const std::filesystem::path& outFolder, std::string& error);
/** Writes every hit and its description to outFolder/samples/ and the multisample to
    outFolder/multisamples/ and the demo wavetable to outFolder/wavetables/; returns false with a reason in
   error. filesWritten counts the hits. */
bool writeKit(const std::filesystem::path& outFolder, std::uint32_t seed, std::string& error,
              int* filesWritten = nullptr, Placement placement = Placement::centred);
} // namespace DemoKit
