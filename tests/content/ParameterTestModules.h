#pragma once

#include "content/ParametersDefinition.h"
#include "framework/modules/InternalPlugin.h"
#include "framework/modules/ModulationLinksModel.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ContentTests
{
/** A module with eight plain parameters that records edit gestures and shows values as
    "p<index>=<value>". */
class TestModule : public Vuvazi::InternalPlugin
{
public:
    TestModule(NameRegistry* registry, const std::string& uid) : InternalPlugin(nullptr, registry, uid)
    {
        resizeParameterValues(getNumParameters());
    }

    std::string getPluginKey() override { return "@Test"; }
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 2; }
    std::string getPluginName() override { return "Test"; }
    std::int32_t getNumParameters() override { return 8; }
    std::string getParameterName(std::int32_t index) override { return fmt::format("Param {}", index); }
    float getParameterDefault(std::int32_t index) override { return 0.25f; }
    void parameterChanged(std::int32_t, float) override {}
    void processReplacing(float**, float**, std::int32_t, std::int32_t) override {}
    void process(float**, float**, std::int32_t, std::int32_t) override {}
    std::string getParameterDisplay(std::int32_t index, float value) override
    {
        return fmt::format("p{}={:.2f}", index, value);
    }
    void setParameter(std::int32_t index, float value) override
    {
        writes.fetch_add(1);
        InternalPlugin::setParameter(index, value);
    }
    void beginParameterEdit(std::int32_t index) override
    {
        gestures.push_back("begin " + std::to_string(index));
    }
    void endParameterEdit(std::int32_t index) override { gestures.push_back("end " + std::to_string(index)); }

    std::atomic<int> writes{0};
    std::vector<std::string> gestures;
    std::int32_t steps = 0;
};

/** The instrument side of the mapping for tests: modules by uid, some of them modulators. */
class TestModules : public Reru::ParameterTargetResolver
{
public:
    TestModule& add(const std::string& uid)
    {
        auto module = std::make_unique<TestModule>(&registry, uid);
        auto& result = *module;
        modules.push_back(std::move(module));
        return result;
    }

    /** A module that is a modulator with count links. */
    Vuvazi::ModulationLinksModel& addModulator(const std::string& uid, int count)
    {
        auto& module = add(uid);
        auto& model = links[&module];
        for (int i = 0; i < count; ++i)
            model.addLink();
        return model;
    }

    void remove(TestModule& module)
    {
        links.erase(&module);
        for (auto it = modules.begin(); it != modules.end(); ++it)
            if (it->get() == &module)
            {
                modules.erase(it);
                return;
            }
    }

    Vuvazi::InternalPlugin* findModule(const std::string& uid) override
    {
        ++lookups;
        return registry.lookup(uid);
    }
    Vuvazi::ModulationLinksModel* findModulationLinks(Vuvazi::InternalPlugin& module) override
    {
        const auto found = links.find(&module);
        return found == links.end() ? nullptr : &found->second;
    }
    std::int32_t getParameterNumSteps(Vuvazi::InternalPlugin& module, std::int32_t index) override
    {
        return static_cast<TestModule&>(module).steps;
    }

    Vuvazi::InternalPlugin::NameRegistry registry;
    std::vector<std::unique_ptr<TestModule>> modules;
    std::map<Vuvazi::InternalPlugin*, Vuvazi::ModulationLinksModel> links;
    int lookups = 0;
};

/** What scheduled links asked of the host side, one line per call. */
class RecordingLinkActions : public Reru::ScheduledLinkActions
{
public:
    void parameterRefreshed(int index, float value) override
    {
        calls.push_back(fmt::format("refreshed {} {:.2f}", index, value));
    }
    void reportValueToHost(int index, float value) override
    {
        calls.push_back(fmt::format("report {} {:.2f}", index, value));
    }
    void requestHostDisplayRefresh() override { calls.push_back("display"); }
    void sendHostEditGesture(int index) override { calls.push_back(fmt::format("gesture {}", index)); }

    std::vector<std::string> calls;
};
} // namespace ContentTests
