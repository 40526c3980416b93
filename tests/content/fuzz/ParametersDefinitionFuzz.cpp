// Feeds arbitrary text to the "parameters.json" readers and drives every mapping operation.
#include "content/ParametersDefinition.h"
#include "platform/os/MessageBox.h"
#include "tests/content/ParameterTestModules.h"

#include <cstdint>
#include <string>

// Parses the input as a parameter definition, then runs each parameter through applying, editing,
// display and default calls against a small fixed set of modules. Link and trigger ticks follow,
// and the pending changes are drained last. Results are ignored; only survival counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The initialiser runs once per process and answers every message box with its default button,
    // so none waits for a user.
    static const bool quiet = []
    {
        Platform::setMessageBoxSink([](const Platform::MessageBoxRequest&)
                                    { return Platform::MessageBoxButton::defaultButton; });
        return true;
    }();
    (void)quiet;

    // Shared by all inputs, so module state can carry over from one run to the next.
    static ContentTests::TestModules modules = []
    {
        ContentTests::TestModules made;
        made.add("amp");
        made.add("filter");
        made.addModulator("lfo", 2);
        return made;
    }();
    ContentTests::RecordingLinkActions actions;

    const std::string text(reinterpret_cast<const char*>(data), size);
    Reru::ParametersDefinition definition;
    definition.init(text);
    Reru::HostParameterValues values(static_cast<std::size_t>(definition.count()));
    definition.resetRuntimeState(modules);
    // Runs from -1 to count inclusive, so both ends pass an index just out of range.
    for (int i = -1; i <= definition.count(); ++i)
    {
        // Values stray outside 0 to 1 on purpose: index 0 gives -0.1, and a remainder of 10 gives
        // 1.15.
        const float value = static_cast<float>((i * 37) % 11) / 8.0f - 0.1f;
        definition.applyParameter(modules, values, i, value);
        definition.beginEdit(modules, i);
        definition.endEdit(modules, i);
        definition.getDisplayText(modules, values, i, -1.0f);
        definition.getDisplayText(modules, values, i, value);
        definition.parseDisplayText(modules, i, "55");
        definition.getDefaultValue(modules, i);
        definition.getNumSteps(modules, i);
        definition.getDisplayName(modules, i);
        definition.setValueAt(modules, values, i);
    }
    for (int tick = 0; tick < 4; ++tick)
    {
        definition.runScheduledLinks(modules, values, actions);
        definition.processTriggers();
    }
    definition.takeChangedParameters([](int) {});
    definition.takeFiredTriggers([](int) {});
    definition.reportUnresolvedModules(modules);
    return 0;
}
