#pragma once

#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "framework/shell/ShellServices.h"
#include "sampler/SamplerEngine.h"
#include "tests/content/ProjectTestSupport.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/MidiEventList.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHub.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SamplerTest
{
using Instrument = Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>;

/** The demo kit's samples, descriptions and multisample, written once per test program. */
const std::filesystem::path& demoKitFolder();

/** What the loading events told, in order. */
struct LoadingLog
{
    std::vector<std::string> events;
    std::vector<float> fractions;
};

/** An engine as the plug-in builds one over a content folder: a project whose main content is
    the folder, described by the plug-in description given, and a primary instrument with one
    layer. Notes go in as MIDI; blocks render through the instrument. */
class Rig
{
public:
    explicit Rig(const std::filesystem::path& content = demoKitFolder(),
                 const std::string& pluginDescription = R"({"name": "Plume Darur", "vendorName": "Fenwright",
                     "vstid": "KELP"})");
    ~Rig();

    /** A sampler in the layer, made through the module-type registry. */
    Reru::Sampler::Engine* addSampler(const std::string& uid = "sampler");

    void noteOn(int note, int velocity);
    void noteOff(int note);
    /** Renders frames in blocks, appending to left and right; between runs after every block. */
    void render(int frames, int block = 256, const std::function<void()>& between = {});
    /** Records the loading events of the hub. */
    void recordLoading(LoadingLog& log);

    TestSupport::TempFolder temp;
    ProjectTests::ScopedDataHome home;
    TestSupport::AlertRecorder alerts;
    ProjectTests::TestHost host;
    TestSupport::TestHub hub{48000.0f};
    std::unique_ptr<Reru::ReruProject> project;
    std::unique_ptr<Instrument> instrument;
    Reru::ReruLayer* layer = nullptr;
    std::vector<float> left;
    std::vector<float> right;
};

using BlockEvents = TestSupport::MidiEventList;

/** Energy (sum of squares) of samples [from, to). */
double energy(const std::vector<float>& samples, std::size_t from, std::size_t to);
/** The frequency that the zero crossings of samples [from, to) show at the given rate. */
double zeroCrossingFrequency(const std::vector<float>& samples, std::size_t from, std::size_t to,
                             double rate);
} // namespace SamplerTest
