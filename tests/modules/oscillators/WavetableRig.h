#pragma once

#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "framework/modules/VoiceManager.h"
#include "modules/oscillators/WavetableOsc.h"
#include "modules/oscillators/WavetableOscVoice.h"
#include "tests/content/ProjectTestSupport.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHub.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace WavetableTest
{
using Instrument = Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>;

/** Rows and length of the small tables the tests build ("numWavetablesIdx" 0, "wavetableLengthIdx" 0). */
constexpr int rows = 16;
constexpr int length = 512;

/** Writes a 16-bit PCM WAV of interleaved frames. */
void writeWav(const std::filesystem::path& path, int channels, const std::vector<float>& interleaved,
              int rate = 48000);
void writeText(const std::filesystem::path& path, const std::string& text);
/** rows × length mono frames: row r a sine of r + 1 harmonics summed (so rows differ). */
std::vector<float> wavetableFrames(int rowCount = rows, int rowLength = length);

/** A content folder for the tests: "wavetables/" with "A.vuduv", "b.vuduv", "Basic/Saw.vuduv"
    (16 × 512 each), a text file; beside it "good.wav", "stereo.wav", "short.wav", "table.aiff",
    "wrong.vuduv". */
const std::filesystem::path& testContentFolder();
/** The demo kit's content (samples and the demo wavetable). */
const std::filesystem::path& demoContentFolder();

/** An engine over a content folder, as the plug-in builds one: a project, a primary instrument
    with one layer; oscillator modules registered. */
class Rig
{
public:
    explicit Rig(const std::filesystem::path& content = testContentFolder(), float rate = 44100.0f);
    ~Rig();

    /** A wavetable oscillator in the layer, made by its key, with small tables unless told. */
    Reru::Osc::WavetableOsc* addWavetable(const std::string& uid = "", bool smallTables = true);
    void noteOn(int note, int velocity = 100);
    void noteOff(int note);
    /** Renders frames in blocks, appending to left and right. */
    void render(int frames, int block = 256);

    TestSupport::TempFolder temp;
    ProjectTests::ScopedDataHome home;
    TestSupport::AlertRecorder alerts;
    ProjectTests::TestHost host;
    TestSupport::TestHub hub;
    std::unique_ptr<Reru::ReruProject> project;
    std::unique_ptr<Instrument> instrument;
    Reru::ReruLayer* layer = nullptr;
    std::vector<float> left;
    std::vector<float> right;
};

/** Settings read as a state gives them. */
void configure(Reru::Osc::WavetableOsc& module, int numWavetablesIdx, int wavetableLengthIdx,
               const std::string& extra = "");

/** A voice of an oscillator module (its voice manager made when it has none) started as a
    free-standing voice starts; null when the module gives none. */
template <class Module> typename Module::Voice* startVoice(Module& module, int note = 60)
{
    if (module.voiceManager.load() == nullptr) module.recreateVoiceManager();
    auto* manager = module.voiceManager.load();
    if (manager == nullptr) return nullptr;
    auto* voice = dynamic_cast<typename Module::Voice*>(
        manager->noteOn(static_cast<std::uint8_t>(note), 100, 0, nullptr));
    if (voice != nullptr) voice->startWithoutParent();
    return voice;
}
/** Renders frames of one voice into fresh buffers. */
void renderVoice(Reru::Osc::WavetableOsc::Voice& voice, std::vector<float>& left, std::vector<float>& right,
                 int frames);
/** Renders frames of one voice in blocks of `block`; the left channel. */
template <class Voice> std::vector<float> renderLeft(Voice& voice, int frames, int block = 256)
{
    std::vector<float> all, left, right;
    for (int done = 0; done < frames; done += block)
    {
        const int n = std::min(block, frames - done);
        left.assign(static_cast<std::size_t>(n), 0.0f);
        right.assign(static_cast<std::size_t>(n), 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        voice.render(nullptr, outputs, 0, n);
        all.insert(all.end(), left.begin(), left.end());
    }
    return all;
}

/** The frequency of the strongest bin of a Hann-windowed DFT of samples [from, from + n). */
double peakFrequency(const std::vector<float>& samples, std::size_t from, std::size_t n, double rate);
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to);
} // namespace WavetableTest
