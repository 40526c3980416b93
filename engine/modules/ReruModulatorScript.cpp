/*
 * Exposes a modulator to scripts: the free functions here take the modulator as their first
 * argument, and the function at the end registers them as methods of the script class. Queries
 * about a link go to the collection returned by getLinks(), while changes to links are made
 * through the modulator itself. Script link indices arrive signed and pass through one conversion
 * first; output numbers and parameter numbers go on as they came. Nothing is cached here, so each
 * call sees the modulator's present state.
 */
#include "engine/modules/ReruModulatorScript.h"

#include "engine/modules/ReruModulator.h"
#include "platform/script/Dukglue.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Reru
{
namespace
{
/** A script's link index; a negative one names no link. */
std::size_t linkIndex(std::int32_t index)
{
    // Folding the negatives into one value keeps the result off real links: -1 and -7 both become
    // the largest std::size_t, which fails a test of the form index < size, while 3 stays 3.
    return index < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(index);
}

float scriptGetModulatorOutput(ReruModulator* modulator, std::int32_t output)
{
    return modulator->getModulatorOutput(output);
}

std::int32_t scriptNumLinks(ReruModulator* modulator)
{
    return static_cast<std::int32_t>(modulator->getLinks().size());
}

void scriptEnableLink(ReruModulator* modulator, std::int32_t index, bool enabled)
{
    modulator->enableLink(linkIndex(index), enabled);
}

// No bounds check is made here or in the other link functions: the callee receives the converted
// index and decides what an index past the last link yields.
bool scriptIsLinkEnabled(ReruModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().isLinkEnabled(linkIndex(index));
}

float scriptGetLinkAmount(ReruModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getLinkAmount(linkIndex(index));
}

void scriptSetLinkAmount(ReruModulator* modulator, std::int32_t index, float amount)
{
    modulator->setLinkAmount(linkIndex(index), amount);
}

std::int32_t scriptGetLinkSource(ReruModulator* modulator, std::int32_t index)
{
    return static_cast<std::int32_t>(modulator->getLinks().getLinkSource(linkIndex(index)));
}

std::string scriptGetLinkTarget(ReruModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getLinkTarget(linkIndex(index));
}

std::int32_t scriptGetLinkTargetParameter(ReruModulator* modulator, std::int32_t index)
{
    return static_cast<std::int32_t>(modulator->getLinks().getLinkTargetParameter(linkIndex(index)));
}

float scriptGetLinkMin(ReruModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getLinkMin(linkIndex(index));
}

float scriptGetLinkMax(ReruModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getLinkMax(linkIndex(index));
}

void scriptSetLinkMin(ReruModulator* modulator, std::int32_t index, float min)
{
    modulator->setLinkMin(linkIndex(index), min);
}

void scriptSetLinkMax(ReruModulator* modulator, std::int32_t index, float max)
{
    modulator->setLinkMax(linkIndex(index), max);
}

// Hands over both bounds in one call, so a script that moves a range need not pass through a state
// with one new and one old bound.
void scriptSetLinkRange(ReruModulator* modulator, std::int32_t index, float min, float max)
{
    modulator->setLinkRange(linkIndex(index), min, max);
}

// The output number skips linkIndex because it names an output, not a link; a negative one reaches
// createLink unchanged. The script receives createLink's result as it is.
std::int32_t scriptCreateLink(ReruModulator* modulator, std::int32_t output, std::string targetUid,
                              std::int32_t parameter)
{
    return modulator->createLink(output, targetUid, parameter);
}

void scriptRemoveLink(ReruModulator* modulator, std::int32_t index)
{
    modulator->removeLink(linkIndex(index));
}

std::string scriptGetOutputName(ReruModulator* modulator, std::int32_t output)
{
    return modulator->getOutputLabel(output);
}
} // namespace

void registerModulatorScriptInterface(duk_context* context)
{
    // The class is registered first, since the methods below are attached to it.
    dukglue::registerClass<ReruModulator>(context, "Modulator");
    // The quoted names are what scripts call, so changing one breaks existing scripts; the C++
    // function names can change freely.
    dukglue::registerMethod<&scriptGetModulatorOutput>(context, "getModulatorOutput");
    dukglue::registerMethod<&scriptNumLinks>(context, "numLinks");
    dukglue::registerMethod<&scriptEnableLink>(context, "enableLink");
    dukglue::registerMethod<&scriptIsLinkEnabled>(context, "isLinkEnabled");
    dukglue::registerMethod<&scriptGetLinkAmount>(context, "getLinkAmount");
    dukglue::registerMethod<&scriptSetLinkAmount>(context, "setLinkAmount");
    dukglue::registerMethod<&scriptGetLinkSource>(context, "getLinkSource");
    dukglue::registerMethod<&scriptGetLinkTarget>(context, "getLinkTarget");
    dukglue::registerMethod<&scriptGetLinkTargetParameter>(context, "getLinkTargetParameter");
    dukglue::registerMethod<&scriptGetLinkMin>(context, "getLinkMin");
    dukglue::registerMethod<&scriptGetLinkMax>(context, "getLinkMax");
    dukglue::registerMethod<&scriptSetLinkMin>(context, "setLinkMin");
    dukglue::registerMethod<&scriptSetLinkMax>(context, "setLinkMax");
    dukglue::registerMethod<&scriptSetLinkRange>(context, "setLinkRange");
    dukglue::registerMethod<&scriptCreateLink>(context, "createLink");
    dukglue::registerMethod<&scriptRemoveLink>(context, "removeLink");
    dukglue::registerMethod<&scriptGetOutputName>(context, "getOutputName");
}
} // namespace Reru
