// "Plume Darur.vst3" as a host sees it between renders: deactivated and reactivated (a transport
// reset, a new buffer size or rate, the start of an export) it plays its effects as before; its
// parameters declare the defaults its content gives them and word any value as they word the
// current one; its MIDI mapping answers only for controllers a VST3 host can map.
#include "tests/plugin/e2e/BundleHost.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <cmath>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double kickAt = 0.1;

/** RMS in dBFS over every channel of [from, from + length) seconds of a render at `at`. */
double rmsDb(const juce::AudioBuffer<float>& audio, double at, double from, double length)
{
    const int start = int(from * at);
    const int count = juce::jmin(int(length * at), audio.getNumSamples() - start);
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < count; ++i)
        {
            const double x = audio.getSample(c, start + i);
            sum += x * x;
        }
    const double rms = std::sqrt(sum / double(juce::jmax(1, count * audio.getNumChannels())));
    return 20.0 * std::log10(juce::jmax(rms, 1.0e-12));
}

/** A kick, then the effects bus's reverb and delay ringing on. */
juce::AudioBuffer<float> kickAndTail(juce::AudioPluginInstance& plugin, double at, int block)
{
    return render(plugin, toSequence({{juce::int64(kickAt * at), 36, 120, 2400}}, at), at, block,
                  int(2.2 * at));
}

/** The tail's level in the three half-seconds after the dry kick has died away. */
std::vector<double> tailLevels(const juce::AudioBuffer<float>& audio, double at)
{
    std::vector<double> levels;
    for (double from : {0.5, 1.0, 1.5})
        levels.push_back(rmsDb(audio, at, kickAt + from, 0.5));
    return levels;
}

using PlumeDarurReactivationTest = BundleTest;

TEST_F(PlumeDarurReactivationTest, TheEffectsTailSurvivesSuspendResumeAndChangesOfBlockAndRate)
{
    std::vector<double> undisturbed;
    {
        auto plugin = create(rate, blockSize);
        ASSERT_NE(plugin, nullptr);
        undisturbed = tailLevels(kickAndTail(*plugin, rate, blockSize), rate);
    }
    // The tail is the effects bus's: the kit's own kick has ended by then.
    ASSERT_GT(undisturbed[2], -60.0);

    struct Case
    {
        const char* name;
        int block;
        std::function<void(juce::AudioPluginInstance&)> disturb;
    };
    const Case cases[] = {
        {"suspend and resume", blockSize,
         [](juce::AudioPluginInstance& plugin)
         {
             plugin.releaseResources();
             plugin.prepareToPlay(rate, blockSize);
         }},
        {"a new buffer size", 256,
         [](juce::AudioPluginInstance& plugin)
         {
             plugin.releaseResources();
             plugin.prepareToPlay(rate, 256);
         }},
        {"48 kHz to 96 kHz and back", blockSize,
         [](juce::AudioPluginInstance& plugin)
         {
             plugin.releaseResources();
             plugin.prepareToPlay(2.0 * rate, blockSize);
             render(plugin, {}, 2.0 * rate, blockSize, 4 * blockSize);
             plugin.releaseResources();
             plugin.prepareToPlay(rate, blockSize);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto plugin = create(rate, blockSize);
        ASSERT_NE(plugin, nullptr);
        // It has played before the host deactivates it.
        render(*plugin, {}, rate, blockSize, 8 * blockSize);
        c.disturb(*plugin);
        const auto levels = tailLevels(kickAndTail(*plugin, rate, c.block), rate);
        for (std::size_t w = 0; w < levels.size(); ++w)
            EXPECT_NEAR(levels[w], undisturbed[w], 1.0) << "window " << w;
    }
}

using PlumeDarurParameterDeclarationsTest = BundleTest;

/** Whether the text is a bare number, with no unit or word. */
bool isBareNumber(const juce::String& text)
{
    return text.trim().containsOnly("0123456789.-+");
}

TEST_F(PlumeDarurParameterDeclarationsTest, DefaultsAndTextsFollowTheContentsDefinitions)
{
    auto plugin = create(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    const auto declared = declaredParameters();
    const auto parameters = userParameters(*plugin);
    ASSERT_EQ(parameters.size(), size_t(declared.size()));

    // What the Init preset gives each (the instrument's level and the kit's at unity, the pan at
    // the centre, the tuning at 0 semitones, the kit's decay at its full length, the send at
    // -12 dB, the plate fully wet on its bus, the echo at 30 % under it).
    struct Case
    {
        const char* name;
        float defaultValue;
    };
    const Case cases[] = {
        {"Output Level", -1.0f}, {"Output Pan", 0.5f},     {"Kit Level", -1.0f}, {"Kit Tuning", 0.5f},
        {"Kit Decay", 1.0f},     {"FX Send", 0.12589254f}, {"Reverb Mix", 1.0f}, {"Delay Mix", 0.3f},
    };
    ASSERT_EQ(parameters.size(), std::size(cases));
    for (std::size_t i = 0; i < parameters.size(); ++i)
    {
        auto& parameter = *parameters[i];
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parameter.getName(64), c.name);
        EXPECT_EQ(parameter.getName(64), declared[int(i)]["n"].toString());
        // A fresh instance holds its defaults.
        EXPECT_EQ(parameter.getDefaultValue(), parameter.getValue());
        if (c.defaultValue >= 0.0f)
            EXPECT_NEAR(parameter.getDefaultValue(), c.defaultValue, 1.0e-6f);
        else
            EXPECT_GT(parameter.getDefaultValue(), 0.0f);

        // The text of a value the parameter does not hold is the text it shows once it holds it.
        for (const float value : {0.0f, 0.25f, 0.6f, 1.0f})
        {
            SCOPED_TRACE(value);
            const auto asked = parameter.getText(value, 64);
            parameter.setValue(value);
            EXPECT_EQ(asked, parameter.getCurrentValueAsText());
            EXPECT_FALSE(isBareNumber(asked)) << asked;
            EXPECT_NE(asked, "ON");
            EXPECT_NE(asked, "OFF");
        }
        parameter.setValue(parameter.getDefaultValue());
    }
}

TEST_F(PlumeDarurParameterDeclarationsTest, TheMidiMappingAnswersOnlyForControllersAHostCanMap)
{
    // The module the host has loaded: its factory, as a validator asks it.
    std::string library;
    for (const auto& entry : std::filesystem::directory_iterator(bundlePath() / "Contents" / "x86_64-linux"))
        if (entry.path().extension() == ".so") library = entry.path().string();
    void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    auto getFactory = reinterpret_cast<GetFactory>(::dlsym(module, "GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    Steinberg::IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);

    Steinberg::Vst::IEditController* controller = nullptr;
    for (Steinberg::int32 i = 0; i < factory->countClasses() && controller == nullptr; ++i)
    {
        Steinberg::PClassInfo info{};
        if (factory->getClassInfo(i, &info) != Steinberg::kResultOk ||
            std::string(info.category) != kVstComponentControllerClass)
            continue;
        factory->createInstance(info.cid, Steinberg::Vst::IEditController::iid,
                                reinterpret_cast<void**>(&controller));
    }
    ASSERT_NE(controller, nullptr);
    Steinberg::Vst::IMidiMapping* mapping = nullptr;
    ASSERT_EQ(
        controller->queryInterface(Steinberg::Vst::IMidiMapping::iid, reinterpret_cast<void**>(&mapping)),
        Steinberg::kResultOk);
    ASSERT_NE(mapping, nullptr);

    int answered = 0;
    for (Steinberg::int32 bus = -1; bus <= 1; ++bus)
        for (Steinberg::int16 channel = -1; channel <= 16; ++channel)
            for (Steinberg::int16 number = -1; number <= Steinberg::Vst::kCountCtrlNumber + 2; ++number)
            {
                Steinberg::Vst::ParamID id = 0;
                const bool valid = bus == 0 && channel >= 0 && channel < 16 && number >= 0 &&
                                   number < Steinberg::Vst::kCountCtrlNumber;
                const bool mapped =
                    mapping->getMidiControllerAssignment(bus, channel, number, id) == Steinberg::kResultTrue;
                if (mapped != valid)
                    ADD_FAILURE() << "bus " << bus << ", channel " << channel << ", controller " << number
                                  << (mapped ? " mapped" : " not mapped");
                if (mapped) ++answered;
            }
    EXPECT_EQ(answered, 16 * Steinberg::Vst::kCountCtrlNumber);
    mapping->release();
    controller->release();
    factory->release();
}
} // namespace
