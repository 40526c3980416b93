/*
 * Runs a rack of child effects over a signal in serial, in parallel or as a two-effect feedback
 * loop, and blends the result with the dry input. A note start builds the voice's child lists;
 * each block then goes from renderBlock through route to mixInto. The voices share the chain's
 * scratch channels: 0 and 1 take one effect's output in the parallel routing, 2 and 3 the routed
 * result. On the module side, one rack owns the modulators and two others sort them by processing
 * level. Changes to the racks are made under a ProcessingPause, and adding, removing or loading
 * children ends with a voice rebuild from the outermost container.
 */
#include "engine/effects/ParallelEffectChain.h"

#include "engine/PluginEvents.h"
#include "engine/effects/RoutingKernels.h"
#include "engine/effects/RoutingSupport.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/RackState.h"
#include "framework/dsp/VectorOps.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/OutputGuard.h"
#include "framework/state/JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Reru
{
namespace
{
// Indexed by what modeOf returns, 0 to 3, so the order of the names must follow the mode numbers.
constexpr const char* modeNames[] = {"Parallel", "Feedback (//)", "Feedback (==)", "Serial"};

// Pasted copies get uids prefixed "_<n>_" with n counted across the process.
std::atomic<std::int64_t> pasteCounter{0};

/** round(value × 3) as the routing reads it: value × 3 + 0.5 truncated; a value no parameter
    should hold gives a mode no routing has. */
std::int32_t modeOf(float value)
{
    // The cast cuts toward zero: 1/3 gives 1.5 and mode 1, 2/3 gives 2.5 and mode 2, and -0.4
    // gives -0.7 and still mode 0. The range is tested first because converting a float that does
    // not fit the integer is undefined.
    const float x = value * 3.0f + 0.5f;
    if (!std::isfinite(x) || x < -1e6f || x > 1e6f) return -1;
    return static_cast<std::int32_t>(x);
}

/** The block's outputs added into the sums, when there are sums. */
void addOutputs(float* const* outputs, float* const* sums, std::int32_t n)
{
    if (sums == nullptr) return;
    for (int c = 0; c < 2; ++c)
        Vuvazi::Dsp::add(sums[c], outputs[c], n);
}

void zero(float* channel, std::int32_t n)
{
    std::memset(channel, 0, sizeof(float) * static_cast<std::size_t>(n));
}

void copy(const float* from, float* to, std::int32_t n)
{
    // The same pointer on both sides is the in-place case and needs no work; memmove also allows
    // buffers that partly overlap.
    if (from != to) std::memmove(to, from, sizeof(float) * static_cast<std::size_t>(n));
}

bool producesNoOutput(ReruPlugin* module)
{
    // Modules with this flag are rendered like the others, but the serial and parallel routings do
    // not take up what they leave in the output buffer.
    return (module->getPluginInfo().flags & 512u) != 0;
}

float clampUnit(float x)
{
    return std::clamp(x, -1.0f, 1.0f);
}

const picojson::value* memberOf(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() ? &found->second : nullptr;
}

/** The copied state's own uid becomes the chain's; every other "uid" and "mainEnv" text, at any
    depth, gets the prefix. */
void prefixChildUids(picojson::value& value, const std::string& prefix)
{
    if (value.is<picojson::array>())
    {
        for (auto& item : value.get<picojson::array>())
            prefixChildUids(item, prefix);
        return;
    }
    if (!value.is<picojson::object>()) return;
    for (auto& [key, member] : value.get<picojson::object>())
    {
        // A "uid" and a "mainEnv" that named the same module still match afterwards, as both get
        // the same prefix: with "_3_", "env" becomes "_3_env" in each place. An empty text stays
        // empty, since the prefix alone would make it look like a name.
        if ((key == "uid" || key == "mainEnv") && member.is<std::string>())
        {
            if (!member.get<std::string>().empty())
                member = picojson::value(prefix + member.get<std::string>());
            continue;
        }
        prefixChildUids(member, prefix);
    }
}

// Replaces the uid at the outermost level alone and leaves the deeper ones to prefixChildUids.
// With own uid "c" and prefix "_1_", an outer "x" becomes "c" and a nested "a" becomes "_1_a".
void rewriteCopiedUids(picojson::value& state, const std::string& ownUid, const std::string& prefix)
{
    if (!state.is<picojson::object>()) return;
    for (auto& [key, member] : state.get<picojson::object>())
    {
        if (key == "uid" && member.is<std::string>())
        {
            member = picojson::value(ownUid);
            continue;
        }
        prefixChildUids(member, prefix);
    }
}

// Leaves "out" as it was when the key is missing or does not read as a number, so the caller's
// default stands.
bool readNumber(const picojson::object& object, const char* key, float& out)
{
    const picojson::value* member = memberOf(object, key);
    double x = 0.0;
    if (member == nullptr || !Vuvazi::readJsonNumber(*member, x)) return false;
    out = static_cast<float>(x);
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void ParallelEffectChain::ParallelEffectChainSettings::writeToJson(picojson::value& value)
{
    // An object that is passed in keeps its other keys; a value of another type is replaced by a
    // new object.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["presetsFolder"] = picojson::value(presetsFolder);
    object["preserveDryWetStatus"] = picojson::value(preserveDryWetStatus);
    object["silentMutesOutput"] = picojson::value(silentMutesOutput.load());
    object["dryWetDezipperTime"] = Vuvazi::makeFiniteJsonFloat(dryWetDezipperTime.load());
}

bool ParallelEffectChain::ParallelEffectChainSettings::readFromJson(picojson::value& value)
{
    // The defaults go in first, so a key that is missing or has the wrong type ends at its default
    // and not at the value held before. A value that is no object leaves all defaults and still
    // counts as read.
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    if (const picojson::value* folder = memberOf(object, "presetsFolder");
        folder && folder->is<std::string>())
        presetsFolder = folder->get<std::string>();
    if (const picojson::value* keep = memberOf(object, "preserveDryWetStatus"); keep && keep->is<bool>())
        preserveDryWetStatus = keep->get<bool>();
    if (const picojson::value* mutes = memberOf(object, "silentMutesOutput"); mutes && mutes->is<bool>())
        silentMutesOutput.store(mutes->get<bool>());
    float time = 0.0f;
    if (readNumber(object, "dryWetDezipperTime", time)) dryWetDezipperTime.store(time);
    return true;
}

// The two values set through store() are the ones voices load while they render and prepare; the
// other two are plain members used outside rendering.
void ParallelEffectChain::ParallelEffectChainSettings::resetToDefaults()
{
    presetsFolder.clear();
    preserveDryWetStatus = false;
    silentMutesOutput.store(false);
    dryWetDezipperTime.store(0.0f);
}

// ---------------------------------------------------------------------------------------------
// Voice

ParallelEffectChain::Voice::Voice(Vuvazi::InternalSynth* synth)
    : MacroVoice<ReruEffect::VoiceWithDryWetDezipper<ReruPlugin::ReruVoice>>(synth)
{
}

// The plain cast holds because createVoiceManager makes these voices for a chain and nothing else.
inline ParallelEffectChain* ParallelEffectChain::Voice::getChain() const
{
    return static_cast<ParallelEffectChain*>(module);
}

LayerPlayState* ParallelEffectChain::Voice::getLayerState()
{
    return getChain()->getLayerState();
}

EffectsStack* ParallelEffectChain::Voice::getEffectsRack()
{
    return &getChain()->effects;
}

// Hands out the per-note modulators alone; connectChildModulations adds the mono ones itself.
ModulatorsStack* ParallelEffectChain::Voice::getModulatorsRack()
{
    return &getChain()->polyModulators;
}

void ParallelEffectChain::Voice::connectChildModulations()
{
    MacroVoiceBase::connectChildModulations();
    ParallelEffectChain* chain = getChain();
    chain->monoModulators.forEach([this](ReruModulator* modulator)
                                  { connectModulationsOfModule(modulator); });
    // Under a layer the base has wired the instrument's modulators already.
    if (chain->getParentLayer() == nullptr)
        if (const ModuleOwner* instrument = chain->getModuleOwner())
            instrument->getModulatorsRack().forEach([this](ReruModulator* modulator)
                                           { connectModulationsOfModule(modulator); });
}

// Calls "render" with the voice that runs this child now: the child's own voice when it was
// started with the note, otherwise the last active voice of the module's manager. Without a
// manager or a voice, "render" is not called, so callers must have their buffers in a usable state
// beforehand.
template <class F>
inline __attribute__((always_inline)) void ParallelEffectChain::Voice::withVoice(ChildEffect& child,
                                                                                 F&& render)
{
    // A gone child has a null voice too. Without this test it would fall through to the lookup
    // below and be rendered by some other note's voice.
    if (child.gone) return;
    if (child.voice != nullptr)
    {
        render(child.voice);
        return;
    }
    // The use count keeps the running voice alive while it renders.
    Vuvazi::InternalSynth::VoiceManagerUse use(*child.module);
    if (use.manager == nullptr) return;
    Vuvazi::IVoice* last = use.manager->getLastActiveVoice();
    // Mostly the manager holds module voices only: the plain cast, without the call.
    auto* voice = last != nullptr && child.module->managesModuleVoicesOnly()
                      ? static_cast<ReruPlugin::ReruVoice*>(last)
                      : child.module->asModuleVoice(last);
    if (voice != nullptr) render(voice);
}

// Starts the per-note children of a note and fills the lists that the other voice methods walk. A
// child that fails to start gives null, which the cast passes on, so it never enters the voice
// lists.
void ParallelEffectChain::Voice::startChildVoices(std::int8_t channel, std::uint8_t newNote,
                                                  std::uint8_t newVelocity, Vuvazi::IVoice* ownerVoice)
{
    childOwner = ownerVoice;
    ParallelEffectChain* chain = getChain();
    oscillatorVoices.clear();
    modulatorVoices.clear();
    effectVoices.clear();
    childEffects.clear();
    // Within the room rebuildVoices reserved: a note start allocates nothing.
    chain->polyModulators.forEach(
        [&](ReruModulator* modulator)
        {
            Vuvazi::IVoice* started = modulator->startLinkedVoice(newNote, newVelocity, channel, ownerVoice);
            if (auto* voice = dynamic_cast<ReruPlugin::ReruVoice*>(started)) modulatorVoices.push_back(voice);
        });
    chain->effects.forEach(
        [&](ReruEffect* effect)
        {
            // Level 0 means one voice per note. An effect at another level keeps one running voice
            // that the notes share, so none is started for it here.
            const bool perNote = effect->getCurrentProcessingLevel() == 0;
            ReruPlugin::ReruVoice* voice = nullptr;
            if (perNote)
                voice = dynamic_cast<ReruPlugin::ReruVoice*>(
                    effect->startLinkedVoice(newNote, newVelocity, channel, ownerVoice));
            if (voice != nullptr) effectVoices.push_back(voice);
            // A null voice in this list marks a shared effect, which withVoice looks up at each
            // block. A per-note effect whose voice did not start is left out altogether, as it
            // would otherwise be taken for a shared one.
            if (voice != nullptr || !perNote)
                childEffects.push_back({effect, voice, false, producesNoOutput(effect)});
        });
    // The order matters: every child is connected first, then each takes its modulated values, and
    // only then do they start. No child begins with unmodulated parameters, and in both passes the
    // modulators come before the effects.
    connectChildModulations();
    for (auto* list : {&modulatorVoices, &effectVoices})
        for (auto* child : *list)
            child->updateModulations();
    for (auto* list : {&modulatorVoices, &effectVoices})
        for (auto* child : *list)
            child->startWithoutParent();
}

// Answers for the shared effects alone. A child with its own voice, or one that is gone, is passed
// over even if the serial number fits, and the caller gets null.
Vuvazi::IVoice* ParallelEffectChain::Voice::findOwnVoiceOfModule(std::int64_t serialNumber)
{
    for (ChildEffect& child : childEffects)
    {
        if (child.gone || child.voice != nullptr || child.module->getSerialNumber() != serialNumber) continue;
        Vuvazi::InternalSynth::VoiceManagerUse use(*child.module);
        return use.manager != nullptr ? use.manager->getLastActiveVoice() : nullptr;
    }
    return nullptr;
}

// The 0 stands for oscillators, which a chain does not start. The child list gets room for all
// effects, because it holds shared ones as well as per-note ones.
void ParallelEffectChain::Voice::reserveChildren(std::size_t effects, std::size_t modulators)
{
    reserveChildLists(0, effects, modulators);
    childEffects.reserve(effects);
}

// Takes in the three parameters the voice keeps in a form of its own. The feedback and mix amounts
// are not stored here: routeFeedback reads them from the modulated values. "Silent Out" switches
// on above 0.5, so 0.5 itself is off.
void ParallelEffectChain::Voice::setParameter(std::int32_t index, float value)
{
    if (index == dryWetParameter)
        dryWet.setTarget(value);
    else if (index == modeParameter)
        mode = modeOf(value);
    else if (index == silentOutParameter)
        silentOut = value > 0.5f;
}

void ParallelEffectChain::Voice::noteOn(std::int8_t channel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    VoiceWithDryWetDezipper::noteOn(channel, newNote, newVelocity);
    startChildren(channel, newNote, newVelocity);
}

void ParallelEffectChain::Voice::noteOff(std::int8_t channel, std::uint8_t releasedNote,
                                         std::uint8_t releaseVelocity)
{
    VoiceWithDryWetDezipper::noteOff(channel, releasedNote, releaseVelocity);
    noteOffChildren(channel, releasedNote, releaseVelocity);
}

// Reaches the voices started with this note. Shared effects are not in these lists, as their
// voices go on beyond a single note.
void ParallelEffectChain::Voice::deferNoteOff(std::uint8_t releaseVelocity)
{
    VoiceWithDryWetDezipper::deferNoteOff(releaseVelocity);
    for (auto* list : {&oscillatorVoices, &effectVoices, &modulatorVoices})
        for (auto* child : *list)
            child->deferNoteOff(releaseVelocity);
}

void ParallelEffectChain::Voice::setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity)
{
    VoiceWithDryWetDezipper::setNoteAndVelocity(newNote, newVelocity);
    for (auto* list : {&oscillatorVoices, &effectVoices, &modulatorVoices})
        for (auto* child : *list)
            child->setNoteAndVelocity(newNote, newVelocity);
}

// While the flag is set, forgetChild returns at once, so the lists do not shift under the release
// in progress. Both reset and detachOwner call this before their base versions.
void ParallelEffectChain::Voice::releaseChildren()
{
    // The children tell this voice as they leave; the lists are emptied once all have gone.
    releasing = true;
    MacroVoiceBase::releaseChildren();
    childEffects.clear();
    releasing = false;
}

void ParallelEffectChain::Voice::detachOwner()
{
    releaseChildren();
    VoiceWithDryWetDezipper::detachOwner();
}

void ParallelEffectChain::Voice::reset()
{
    releaseChildren();
    VoiceWithDryWetDezipper::reset();
}

// Drops a child voice that went away outside releaseChildren. Its entry in childEffects is marked
// and not erased, so the number and order of entries stay: routeFeedback needs exactly two, and
// erasing the first would put the second effect in its place.
void ParallelEffectChain::Voice::forgetChild(Vuvazi::IVoice* voice)
{
    if (releasing) return;
    for (auto* list : {&oscillatorVoices, &effectVoices, &modulatorVoices})
        list->erase(std::remove(list->begin(), list->end(), voice), list->end());
    for (ChildEffect& child : childEffects)
        if (child.voice == voice)
        {
            child.voice = nullptr;
            child.gone = true;
        }
}

void ParallelEffectChain::Voice::childVoiceDestroyed(Vuvazi::IVoice* voice)
{
    forgetChild(voice);
    VoiceWithDryWetDezipper::childVoiceDestroyed(voice);
}

void ParallelEffectChain::Voice::childVoiceDetached(Vuvazi::IVoice* voice)
{
    forgetChild(voice);
    VoiceWithDryWetDezipper::childVoiceDetached(voice);
}

void ParallelEffectChain::Voice::updateModulations()
{
    VoiceWithDryWetDezipper::updateModulations();
    updateChildModulations();
}

// Modulator voices get the note calls above but not the bend.
void ParallelEffectChain::Voice::pitchBend(std::int8_t channel, float value)
{
    for (auto* list : {&oscillatorVoices, &effectVoices})
        for (auto* child : *list)
            child->pitchBend(channel, value);
}

void ParallelEffectChain::Voice::processBypassed(float** outputs, std::int32_t offset, std::int32_t frames)
{
    for (auto* list : {&oscillatorVoices, &effectVoices})
        for (auto* child : *list)
            child->processBypassed(outputs, offset, frames);
}

void ParallelEffectChain::Voice::prepare()
{
    ParallelEffectChain* chain = getChain();
    // The feedback is one frame of earlier output. Left in place, it would be added to the first
    // frame of the next use.
    std::fill(std::begin(feedbackState), std::end(feedbackState), 0.0f);
    for (auto* list : {&oscillatorVoices, &effectVoices, &modulatorVoices})
        for (auto* child : *list)
            child->reprepare();
    rePrepareDryWet();
    chain->bypassFade.settle();
    // Depends on the time setting and on the sample rate, so it is worked out again at each
    // prepare.
    dryWet.coefficient = DryWetSmoother::coefficientFor(chain->chainSettings.dryWetDezipperTime.load(),
                                                        chain->getSampleRate());
}

// Cuts the request into pieces the scratch buffers can hold: 300 frames with room for 128 are
// rendered as 128, 128 and 44. The null sums make each piece replace the outputs and not add to
// sums.
bool ParallelEffectChain::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                        std::int32_t frames)
{
    if (frames <= 0) return true;
    const std::int32_t room = getChain()->scratch.blockSize;
    if (room <= 0)
    {
        // Not started: nothing to route through, the signal passes.
        for (int c = 0; c < 2; ++c)
            copy(inputs[c] + offset, outputs[c] + offset, frames);
        return true;
    }
    for (std::int32_t done = 0; done < frames; done += room)
        renderBlock(inputs, outputs, offset + done, std::min(room, frames - done), nullptr);
    return true;
}

// In line in the block's render, through route, its one caller: the bus runs it every piece.
inline __attribute__((always_inline)) bool
ParallelEffectChain::Voice::routeSerial(float** input, float* const* result, std::int32_t n)
{
    // The first running effect reads the input and writes the result; those after it work on the
    // result in place. If no effect put anything out, "current" still points to the input and the
    // return value is false. Such is the case when all are bypassed or gone.
    float* out[2] = {result[0], result[1]};
    float** current = input;
    for (ChildEffect& child : childEffects)
    {
        // A child stopped for output that was not finite is passed by until its reset.
        if (child.gone || child.module->isBypassed() || child.module->isStoppedForNonFinite()) continue;
        withVoice(
            child, [&](ReruPlugin::ReruVoice * voice) __attribute__((always_inline)) {
                // The pointers were already moved by the block's offset, hence the 0.
                voice->render(current, out, 0, n);
                // "current" stays, so the next effect reads the same buffer this one read.
                if (child.producesNoOutput) return;
                // checkFiniteOutput's stereo look, in line.
                if (!Vuvazi::OutputGuard::pairFinite(out[0], out[1], n))
                    child.module->silenceAndStopForNonFinite(out, 2, 0, n);
                current = out;
            });
    }
    return current != input;
}

// Returns whether the result is to be used as the wet signal. On false, renderBlock takes the
// input in its place. The count of children includes bypassed and gone ones, so bypassing one of
// two effects does not move a parallel chain to the serial path.
inline __attribute__((always_inline)) bool
ParallelEffectChain::Voice::route(float** input, float* const* result, std::int32_t n)
{
    // The serial routing is the parallel one's too while it holds fewer than two effects.
    if (mode == serial || (mode == parallel && childEffects.size() < 2)) return routeSerial(input, result, n);
    switch (mode)
    {
    case parallel:
    {
        bool hasOutput = false;
        routeParallel(input, n, hasOutput);
        return hasOutput;
    }
    case feedbackParallel:
    case feedbackSerial:
        routeFeedback(input, n);
        // True even when routeFeedback had nothing to run; the cleared result is then the wet
        // signal, which means silence.
        return true;
    // A mode outside the four, such as the -1 of modeOf, leaves the signal dry.
    default:
        return false;
    }
}

// Gives every effect the same input and adds their outputs without scaling: two effects that both
// pass a sample of 0.5 give 1.0. The sums in channels 2 and 3 must have been cleared by the
// caller.
void ParallelEffectChain::Voice::routeParallel(float** input, std::int32_t n, bool& hasOutput)
{
    float** scratch = getChain()->scratch.channels.data();
    float* single[2] = {scratch[0], scratch[1]};
    for (ChildEffect& child : childEffects)
    {
        if (child.gone || child.module->isBypassed() || child.module->isStoppedForNonFinite()) continue;
        withVoice(child,
                  [&](ReruPlugin::ReruVoice* voice)
                  {
                      // Channels 0 and 1 are used again for each effect. If a voice wrote nothing,
                      // the signal of the effect before it would be added a second time.
                      zero(single[0], n);
                      zero(single[1], n);
                      voice->render(input, single, 0, n);
                      // An effect that fails the check is left out of the sum for this block, and
                      // the others are still heard.
                      if (child.producesNoOutput || !child.module->checkFiniteOutput(single, 2, 0, n)) return;
                      for (int c = 0; c < 2; ++c)
                      {
                          float* sum = scratch[2 + c];
                          const float* one = single[c];
                          for (std::int32_t i = 0; i < n; ++i)
                              sum[i] += one[i];
                      }
                      hasOutput = true;
                  });
    }
}

// Runs two effects in a loop, frame by frame, and writes the blend of both into scratch channels 2
// and 3, the ones renderBlock passes as the result. feedbackState holds the last frame of the
// first effect in 0 and 1, and of the second in 2 and 3.
void ParallelEffectChain::Voice::routeFeedback(float** input, std::int32_t n)
{
    // The loop is laid out for two entries. With any other number the result stays as renderBlock
    // cleared it.
    if (childEffects.size() != 2) return;
    // Parameters after modulation, once per block; the ones the voice lacks take their fallbacks.
    const std::size_t held = modulations.size();
    // A feedback parameter of 0 to 1 becomes a gain of -1 to 1: 0.5 gives 0, no feedback, and 0.75
    // gives 0.5. The mixes m1 and m2 choose whose output returns: at 0 each effect hears itself,
    // at 1 the other one.
    const float f1 = held > 6 ? 2.0f * modulations[6] - 1.0f : -1.0f;
    const float m1 = held > 7 ? modulations[7] : 0.0f;
    const float f2 = held > 8 ? 2.0f * modulations[8] - 1.0f : -1.0f;
    const float m2 = held > 9 ? modulations[9] : 0.0f;
    const float x = held > 10 ? modulations[10] : 0.0f;
    const bool serialFeed = mode == feedbackSerial;
    float** scratch = getChain()->scratch.channels.data();

    // Each effect runs one frame at a time: feedback reaches it one sample late.
    const auto runFrame = [](ChildEffect& child, float* frameIn[2], float* frameOut[2], float y[2])
    {
        // An effect that does not run gives zero, and so its share of the feedback falls to zero
        // after one frame.
        y[0] = y[1] = 0.0f;
        if (child.gone || child.module->isBypassed() || child.module->isStoppedForNonFinite()) return;
        // Both effects use the same one-frame buffers, so a voice that writes nothing would
        // otherwise hand back the frame of the other effect.
        frameOut[0][0] = frameOut[1][0] = 0.0f;
        withVoice(child,
                  [&](ReruPlugin::ReruVoice* voice)
                  {
                      voice->render(frameIn, frameOut, 0, 1);
                      // A frame that is not finite would also stay in the feedback for good.
                      child.module->checkFiniteOutput(frameOut, 2, 0, 1);
                      y[0] = frameOut[0][0];
                      y[1] = frameOut[1][0];
                  });
    };
    float inLeft[1], inRight[1], outLeft[1], outRight[1];
    float* frameIn[2] = {inLeft, inRight};
    float* frameOut[2] = {outLeft, outRight};
    // For the first effect with input 0.2, f1 at 0.5, m1 at 0 and its own last output at 0.4, the
    // frame going in is 0.2 + 0.5 × 0.4 = 0.4. Both effects read the feedback of the frame before,
    // as the state is not written until both have run.
    for (std::int32_t i = 0; i < n; ++i)
    {
        float y1[2];
        float y2[2];
        for (int c = 0; c < 2; ++c)
            frameIn[c][0] = input[c][i] + f1 * ((1.0f - m1) * feedbackState[c] + m1 * feedbackState[2 + c]);
        runFrame(childEffects[0], frameIn, frameOut, y1);
        for (int c = 0; c < 2; ++c)
        {
            // This is where the two feedback modes differ: the serial one feeds the second effect
            // with the first one's output from this same frame, the parallel one with the chain's
            // input.
            const float base = serialFeed ? y1[c] : input[c][i];
            frameIn[c][0] = base + f2 * (m2 * feedbackState[c] + (1.0f - m2) * feedbackState[2 + c]);
        }
        runFrame(childEffects[1], frameIn, frameOut, y2);
        // At x = 0 only the first effect is heard, at 1 only the second, and at 0.25 the blend is
        // a quarter of the second and three quarters of the first.
        scratch[2][i] = y2[0] * x + y1[0] * (1.0f - x);
        scratch[3][i] = y2[1] * x + y1[1] * (1.0f - x);
        // Only what goes back into the loop is limited. An output of 1.7 is heard as 1.7 but
        // returns as 1.0, which keeps the loop from growing without bound.
        feedbackState[0] = clampUnit(y1[0]);
        feedbackState[1] = clampUnit(y1[1]);
        feedbackState[2] = clampUnit(y2[0]);
        feedbackState[3] = clampUnit(y2[1]);
    }
}

// In line in the block's render, its one caller, as the routing is.
inline __attribute__((always_inline)) bool
ParallelEffectChain::Voice::mixInto(float** input, float** wet, float** outputs, std::int32_t offset,
                                    std::int32_t n, float* const* sums)
{
    // Each sample becomes dry + (wet - dry) × g: dry 1.0, wet 0.5 and g 0.5 give 0.75. The return
    // value is false except on the path where addDryWet supplies it.
    ParallelEffectChain* chain = getChain();
    BypassFade& fade = chain->bypassFade;
    // Read before the loops run, so that the choice of path and the closing endBlock rest on the
    // state at the start of the block.
    const bool wasSettled = dryWet.settled;
    // With sums the mix goes into them, added, and the outputs keep what they held.
    float* outLeft = sums != nullptr ? sums[0] : outputs[0] + offset;
    float* outRight = sums != nullptr ? sums[1] : outputs[1] + offset;
    const bool adds = sums != nullptr;
    const float* dryLeft = input[0] + offset;
    const float* dryRight = input[1] + offset;
    const float* wetLeft = wet[0] + offset;
    const float* wetRight = wet[1] + offset;
    const auto put = [adds](float* out, std::int32_t i, float value)
    {
        if (adds)
            out[i] += value;
        else
            out[i] = value;
    };
    if (fade.remaining == 0)
    {
        // With neither a fade nor a gain change under way, one gain serves the whole block and the
        // kernels can do the work.
        if (wasSettled)
        {
            float* const to[2] = {outLeft, outRight};
            const float* const dry[2] = {dryLeft, dryRight};
            const float* const wetPair[2] = {wetLeft, wetRight};
            if (adds) return RoutingKernels::addDryWet(to, dry, wetPair, dryWet.target, n);
            RoutingKernels::mixDryWet(to, dry, wetPair, dryWet.target, n);
            return false;
        }
        // The gain moves once per frame and both channels use the same step; calling next() for
        // each channel would double the speed of the smoothing.
        for (std::int32_t i = 0; i < n; ++i)
        {
            const float g = dryWet.next();
            put(outLeft, i, dryLeft[i] + (wetLeft[i] - dryLeft[i]) * g);
            put(outRight, i, dryRight[i] + (wetRight[i] - dryRight[i]) * g);
        }
        dryWet.endBlock();
        return false;
    }
    for (std::int32_t i = 0; i < n; ++i)
    {
        const float d = dryWet.next();
        const float gain = fade.next();
        // The fade enters squared, so the ends 0 and 1 stay and the middle drops: d 0.8 with a
        // fade of 0.5 gives 0.2. It scales the share of the wet signal, so fading out leads to the
        // dry signal and not to silence.
        const float g = d * gain * gain;
        put(outLeft, i, dryLeft[i] + (wetLeft[i] - dryLeft[i]) * g);
        put(outRight, i, dryRight[i] + (wetRight[i] - dryRight[i]) * g);
    }
    if (!wasSettled) dryWet.endBlock();
    // The bypass itself is set once the fade-out has run to its end; set earlier, it would cut the
    // wet signal off in mid-fade.
    if (fade.remaining == 0 && fade.target == 0.0f) chain->setBypassed(true);
    return false;
}

// Flattened: the bus renders a block every piece, and the uses of its effects' voice managers are
// left out of line otherwise, each a call and a return for a few loads.
__attribute__((flatten)) bool ParallelEffectChain::Voice::renderBlock(float** inputs, float** outputs,
                                                                      std::int32_t offset, std::int32_t n,
                                                                      float* const* sums)
{
    ParallelEffectChain* chain = getChain();
    // The offset is taken into the pointers here, which is why the calls below pass 0 for it.
    float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};

    // Counts the children that are neither gone nor bypassed. One stopped for output that was not
    // finite still counts, and the routings pass it by on their own.
    std::int32_t counted = 0;
    for (ChildEffect& child : childEffects)
    {
        if (child.gone) continue;
        if (!child.module->isBypassed())
        {
            ++counted;
            continue;
        }
        // Some effects have work to do even when bypassed; they get it here, before any routing,
        // and do not add to the count.
        if (child.module->processesWhenBypassed())
            withVoice(child, [&](ReruPlugin::ReruVoice* voice) { voice->processBypassed(in, 0, n); });
    }

    const bool mutes = chain->chainSettings.silentMutesOutput.load();
    // With no effect to run, the input goes straight to the output. Under "Silent Out" the outputs
    // are cleared if the setting asks for it, and otherwise keep what they held.
    if (counted == 0)
    {
        if (!silentOut)
        {
            copy(in[0], out[0], n);
            copy(in[1], out[1], n);
        }
        else if (mutes)
        {
            zero(out[0], n);
            zero(out[1], n);
        }
        BypassFade& fade = chain->bypassFade;
        // mixInto, which moves the fade along, is not reached on this path. The fade is therefore
        // ended here, and a bypass that was waiting for it is set now.
        if (fade.remaining > 0)
        {
            fade.settle();
            if (fade.target == 0.0f) chain->setBypassed(true);
        }
        // On this path the outputs are written first and then added to the sums, whereas mixInto
        // with sums leaves the outputs alone.
        addOutputs(out, sums, n);
        return false;
    }

    float** scratch = chain->scratch.channels.data();
    float* const result[2] = {scratch[2], scratch[3]};
    // Needed by two routings: the parallel one adds onto these channels, and the feedback one
    // leaves them untouched unless there are two children.
    RoutingKernels::clearPair(result, n);
    const bool hasOutput = route(in, result, n);

    // The children have rendered by now and only their result is dropped. A named output inside
    // the chain, for one, has still filled its tap.
    if (silentOut)
    {
        if (mutes)
        {
            zero(out[0], n);
            zero(out[1], n);
        }
        addOutputs(out, sums, n);
        return false;
    }
    // With no effect output the input serves as its own wet signal. The mix then gives back the
    // dry signal at any gain, while the smoothing and a running fade still move on.
    float* wet[2] = {hasOutput ? result[0] : in[0], hasOutput ? result[1] : in[1]};
    return mixInto(in, wet, out, 0, n, sums);
}

// ---------------------------------------------------------------------------------------------
// Module

ParallelEffectChain::ParallelEffectChain(ReruInstrument* owner, const std::string& uid)
    : ReruEffect(owner, uid), effects(getOwner(), owner, this), polyModulators(getOwner(), owner, this),
      monoModulators(getOwner(), owner, this), modulators(getOwner(), owner, this)
{
    // Points to a member of this object; the destructor sets it back to null.
    settings = &chainSettings;
    // The list of every modulator owns them; the two processing racks do the walking.
    modulators.skipControlTick = true;
}

ParallelEffectChain::~ParallelEffectChain()
{
    // The voices hold voices of the children: they give them back before the children go.
    setVoiceManager(nullptr);
    for (ReruEffect* effect : effects.takeAllPlugins())
        effect->destroy();
    // Each modulator sits in the owning rack and in one of these two. They are emptied without
    // destroying anything, and the owning rack below destroys each modulator once.
    monoModulators.takeAllPlugins();
    polyModulators.takeAllPlugins();
    for (ReruModulator* modulator : modulators.takeAllPlugins())
        modulator->destroy();
    // Members are destroyed before the base destructor runs, so the base would otherwise hold a
    // pointer to settings that no longer exist.
    settings = nullptr;
}

const ReruPluginInfo& ParallelEffectChain::getPluginInfo()
{
    static const ReruPluginInfo& info = routingTypeInfo("@ParallelChain");
    return info;
}

Vuvazi::IVoiceManager* ParallelEffectChain::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

std::string ParallelEffectChain::getParameterName(std::int32_t index)
{
    switch (index)
    {
    case modeParameter:
        return "Mode";
    case feedback1Parameter:
        return "Feedback1";
    case feedback1MixParameter:
        return "Feedback1 Mix";
    case feedback2Parameter:
        return "Feedback2";
    case feedback2MixParameter:
        return "Feedback2 Mix";
    case fxMixParameter:
        return "FX Mix";
    case silentOutParameter:
        return "Silent Out";
    default:
        return ReruEffect::getParameterName(index);
    }
}

float ParallelEffectChain::getParameterDefault(std::int32_t index)
{
    // Tested before the range below, which would give 0. With "Feedback2 Mix" at 1 and "Feedback1
    // Mix" at 0, both effects take their feedback from the first one; "FX Mix" at 0.5 sounds both
    // equally.
    if (index == feedback2MixParameter) return 1.0f;
    if (index == fxMixParameter) return 0.5f;
    if (index >= modeParameter && index < numChainParameters) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string ParallelEffectChain::getParameterDisplay(std::int32_t index, float value)
{
    // The clamp keeps the index inside the table: a value that modeOf answers with -1 is shown as
    // "Parallel", although the routing leaves such a signal dry.
    if (index == modeParameter) return modeNames[std::clamp(modeOf(value), 0, 3)];
    return ReruEffect::getParameterDisplay(index, value);
}

// The base starts first, then the scratch buffers get their length, then the children that still
// need it are started. The last step before return connects the chain to the events that keep its
// racks in step.
void ParallelEffectChain::start()
{
    ReruEffect::start();
    const std::int32_t length = routingBufferLength(getControlPeriod());
    // Voices render into these buffers, so they are resized under a pause, and an unchanged length
    // on a restart costs none.
    if (scratch.blockSize != length)
    {
        ProcessingPause pause(moduleOwner);
        scratch.setBlockSize(length);
    }
    const auto startChild = [](ReruPlugin* module)
    {
        // Each half is tested by itself: a child that is already started may still lack voices,
        // and one that has them is not rebuilt.
        if (!module->isStarted()) module->start();
        if (module->voiceManager.load() == nullptr) module->rebuildVoices(false, false);
    };
    effects.forEach(startChild);
    polyModulators.forEach(startChild);
    monoModulators.forEach(startChild);
    if (PluginEvents* events = getEvents())
    {
        // Removals and level changes are announced by uid or module to whoever listens, so both
        // handlers first check whether the module is one of theirs.
        events->moduleRemoved.connectScoped(*this, [this](const std::string& uid) { onModuleRemoved(uid); });
        events->modulatorMonoChanged.connectScoped(*this, [this](ReruModulator* modulator)
                                                   { onModulatorMonoChanged(modulator); });
    }
}

void ParallelEffectChain::stop()
{
    // The voices give their children back before the children stop.
    ReruEffect::stop();
    modulators.forEach([](ReruModulator* modulator) { modulator->stop(); });
    effects.forEach([](ReruEffect* effect) { effect->stop(); });
}

void ParallelEffectChain::onBeforeDelete()
{
    setVoiceManager(nullptr);
    ReruEffect::onBeforeDelete();
}

void ParallelEffectChain::onSuspend()
{
    ReruEffect::onSuspend();
    modulators.forEach([](ReruModulator* modulator) { modulator->onSuspend(); });
    effects.forEach([](ReruEffect* effect) { effect->onSuspend(); });
}

void ParallelEffectChain::onResume()
{
    ReruEffect::onResume();
    modulators.forEach([](ReruModulator* modulator) { modulator->onResume(); });
    effects.forEach([](ReruEffect* effect) { effect->onResume(); });
}

void ParallelEffectChain::controlTick()
{
    // An empty rack is passed over without the two locked operations of a walk's reader count.
    const auto tick = [](auto& rack)
    {
        if (!rack.isEmpty()) rack.forEach([](auto* module) { module->controlTick(); });
    };
    // The modulators are reached through the two sorted racks, since the owning one is marked to
    // skip its tick. They go before the effects, and the chain itself comes last.
    tick(polyModulators);
    tick(monoModulators);
    tick(effects);
    ReruEffect::controlTick();
}

// True when no active voice has links, a linked voice or children started with its note. Shared
// effects do not count against it, as their voices belong to their own managers.
bool ParallelEffectChain::macroVoiceTicksChangeNothing()
{
    // The manager makes only this chain's voices.
    return everyActiveVoiceIs<const Voice>(
        [](const Voice& voice)
        {
            return voice.links == nullptr && voice.linkedVoice == nullptr && voice.modulatorVoices.empty() &&
                   voice.oscillatorVoices.empty() && voice.effectVoices.empty();
        });
}

void ParallelEffectChain::setParentLayer(ReruLayer* layer)
{
    ReruEffect::setParentLayer(layer);
    modulators.forEach([layer](ReruModulator* modulator) { modulator->setParentLayer(layer); });
    effects.forEach([layer](ReruEffect* effect) { effect->setParentLayer(layer); });
}

// The children have to follow the chain to the new instrument: a NamedOutputEffect among them, for
// one, changes its registry in this call.
void ParallelEffectChain::setParentInstrument(ReruInstrument* instrument)
{
    modulators.forEach([instrument](ReruModulator* modulator)
                       { modulator->setParentInstrument(instrument); });
    effects.forEach([instrument](ReruEffect* effect) { effect->setParentInstrument(instrument); });
    ReruEffect::setParentInstrument(instrument);
}

void ParallelEffectChain::setCollapsed(bool collapsed)
{
    ReruEffect::setCollapsed(collapsed);
    effects.forEach([collapsed](ReruEffect* effect) { effect->setCollapsed(collapsed); });
    polyModulators.forEach([collapsed](ReruModulator* modulator) { modulator->setCollapsed(collapsed); });
    monoModulators.forEach([collapsed](ReruModulator* modulator) { modulator->setCollapsed(collapsed); });
}

// Effects take the chain's level as it is. Modulators go to 1 when the chain leaves level 0, but
// on a return to 0 each keeps the level it has, because a per-note chain may hold mono modulators.
void ParallelEffectChain::setProcessingLevel(std::uint8_t level)
{
    effects.forEach([level](ReruEffect* effect) { effect->setProcessingLevel(level); });
    modulators.forEach(
        [level](ReruModulator* modulator)
        { modulator->setProcessingLevel(level != 0 ? 1 : modulator->getCurrentProcessingLevel()); });
    ReruEffect::setProcessingLevel(level);
}

// The chain and its children are rebuilt without a restart. One triggerMonoVoice at the end then
// starts the shared voices, when all of them exist.
void ParallelEffectChain::rebuildVoices(bool notifyAfter, bool restartVoice)
{
    ReruEffect::rebuildVoices(notifyAfter, false);
    effects.forEach([notifyAfter](ReruEffect* effect) { effect->rebuildVoices(notifyAfter, false); });
    modulators.forEach([notifyAfter](ReruModulator* modulator)
                       { modulator->rebuildVoices(notifyAfter, false); });
    if (restartVoice) triggerMonoVoice();
    // Room in every voice's child lists, so that a note start on the audio thread never allocates.
    const std::size_t numEffects = effects.size();
    const std::size_t numModulators = polyModulators.size();
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return;
    // Goes through the whole pool and not just the active voices, as any of them may take the next
    // note.
    for (std::int64_t i = 0; i < use.manager->getCapacity(); ++i)
        if (auto* voice = dynamic_cast<Voice*>(use.manager->getPoolVoice(i)))
            voice->reserveChildren(numEffects, numModulators);
}

// The chain's own voice starts last, because it looks up the running voices of its shared effects
// and connects to the mono modulators. Per-note effects are left out; they start with the chain's
// voice.
void ParallelEffectChain::triggerMonoVoice()
{
    monoModulators.forEach([](ReruModulator* modulator) { modulator->startProcessingVoice(); });
    effects.forEach(
        [](ReruEffect* effect)
        {
            if (effect->getCurrentProcessingLevel() != 0) effect->startProcessingVoice();
        });
    startProcessingVoice();
}

void ParallelEffectChain::stopAllVoices(bool soft)
{
    ReruEffect::stopAllVoices(soft);
    modulators.forEach([soft](ReruModulator* modulator) { modulator->stopAllVoices(soft); });
    effects.forEach([soft](ReruEffect* effect) { effect->stopAllVoices(soft); });
}

// Takes over the needs of the effects before refreshing them. A containing chain sends MIDI only
// to effects with receivesMidi set, so a nested chain without the flag would cut off its own
// children. The flags are raised here and not lowered.
void ParallelEffectChain::refreshParameterCache(bool keepBypass)
{
    effects.forEach(
        [this](ReruEffect* effect)
        {
            receivesMidi = receivesMidi || effect->receivesMidi;
            refreshesVoices = refreshesVoices || effect->refreshesVoices;
        });
    effects.forEach([keepBypass](ReruEffect* effect) { effect->refreshParameterCache(keepBypass); });
    polyModulators.forEach([keepBypass](ReruModulator* modulator)
                           { modulator->refreshParameterCache(keepBypass); });
    monoModulators.forEach([keepBypass](ReruModulator* modulator)
                           { modulator->refreshParameterCache(keepBypass); });
    ReruEffect::refreshParameterCache(keepBypass);
}

// Asks the effects and not the modulators; after the first yes, the others are no longer asked.
bool ParallelEffectChain::needsVoiceRefresh1()
{
    bool any = false;
    effects.forEach([&any](ReruEffect* effect) { any = any || effect->needsVoiceRefresh1(); });
    return any;
}

bool ParallelEffectChain::needsVoiceRefresh2()
{
    bool any = false;
    effects.forEach([&any](ReruEffect* effect) { any = any || effect->needsVoiceRefresh2(); });
    return any;
}

// Each child gets the message if it asked for MIDI, and the chain handles it afterwards.
void ParallelEffectChain::processMidiMessage(const std::uint8_t* message)
{
    modulators.forEach(
        [message](ReruModulator* modulator)
        {
            if (modulator->receivesMidi) modulator->processMidiMessage(message);
        });
    effects.forEach(
        [message](ReruEffect* effect)
        {
            if (effect->receivesMidi) effect->processMidiMessage(message);
        });
    Vuvazi::MidiEventsProcessor::processMidiMessage(message);
}

// Gives the chain itself when nothing contains it. Changes to the children rebuild from here, so
// that the voices of the containers around this chain are renewed as well.
ReruPlugin* ParallelEffectChain::getRootContainer()
{
    ReruPlugin* root = this;
    // Containers nest a few deep; a longer chain can only be a loop.
    for (int depth = 0; depth < 64 && root->getMasterPlugin() != nullptr; ++depth)
        root = root->getMasterPlugin();
    return root;
}

// "takeLevel" is true for a module just added, which follows the chain, and false for one loaded
// from a state, which brings its own level. The last line sets the link that getRootContainer
// climbs.
void ParallelEffectChain::adoptChild(ReruPlugin* module, bool takeLevel)
{
    if (takeLevel) module->setProcessingLevel(getCurrentProcessingLevel());
    module->setParentLayer(parentLayer);
    module->setParentInstrument(ownerInstrument);
    module->masterPlugin = this;
}

// Gives null, with nothing changed, when the rack cannot make the module. Voices already running
// have child lists without the new effect, so they are stopped and the whole container is rebuilt,
// all within the pause.
ReruPlugin* ParallelEffectChain::addEffect(const std::string& key, const std::string& uid)
{
    ReruPlugin* root = getRootContainer();
    ProcessingPause pause(moduleOwner);
    ReruEffect* effect = effects.addPlugin(key, uid);
    if (effect == nullptr) return nullptr;
    adoptChild(effect, true);
    stopAllVoices(false);
    root->rebuildVoices(true, true);
    return effect;
}

// The owning rack creates the modulator; one of the two processing racks then refers to the same
// object.
ReruPlugin* ParallelEffectChain::addModulator(const std::string& key, const std::string& uid)
{
    ReruPlugin* root = getRootContainer();
    ProcessingPause pause(moduleOwner);
    ReruModulator* modulator = modulators.addPlugin(key, uid);
    if (modulator == nullptr) return nullptr;
    adoptChild(modulator, true);
    // Sorted by the level it runs at, so that a per-note modulator is never left without voices.
    (modulator->getCurrentProcessingLevel() == 0 ? polyModulators : monoModulators).addPlugin(modulator);
    stopAllVoices(false);
    root->rebuildVoices(true, true);
    return modulator;
}

// Writes the module's state, adds a new module of the same key and reads the state into it. Null
// comes back for a null module, for one that is neither a modulator nor an effect, and when adding
// fails.
ReruPlugin* ParallelEffectChain::duplicateChildModule(ReruPlugin* module)
{
    if (module == nullptr) return nullptr;
    picojson::value state{picojson::object()};
    module->writeState(state);
    const std::string key = module->getPluginInfo().key;
    ReruPlugin* copy = nullptr;
    if (dynamic_cast<ReruModulator*>(module) != nullptr)
        copy = addModulator(key, "");
    else if (dynamic_cast<ReruEffect*>(module) != nullptr)
        copy = addEffect(key, "");
    if (copy == nullptr) return nullptr;
    // Done before the state is read, or the copy would take over the uid of its source. On the
    // second paste of the process a nested "lfo" becomes "_2_lfo", so repeated copies do not
    // clash.
    rewriteCopiedUids(state, copy->getUid(), "_" + std::to_string(++pasteCounter) + "_");
    ProcessingPause pause(moduleOwner);
    copy->readState(state);
    return copy;
}

// Looks at the direct children, effects first. The walk does not stop early, so the null test is
// what keeps the first match.
ReruPlugin* ParallelEffectChain::getModuleByName(const std::string& name)
{
    ReruPlugin* found = nullptr;
    effects.forEach(
        [&](ReruEffect* effect)
        {
            if (found == nullptr && effect->getInstanceName() == name) found = effect;
        });
    if (found != nullptr) return found;
    modulators.forEach(
        [&](ReruModulator* modulator)
        {
            if (found == nullptr && modulator->getInstanceName() == name) found = modulator;
        });
    return found;
}

// Asks for the removal of each child by event and removes nothing itself. The uids are collected
// first, because a listener may change the racks while the events are being sent. Without an
// events object nothing is asked.
void ParallelEffectChain::requestChildRemoval()
{
    std::vector<std::string> uids;
    effects.forEach([&uids](ReruEffect* effect) { uids.push_back(effect->getUid()); });
    modulators.forEach([&uids](ReruModulator* modulator) { uids.push_back(modulator->getUid()); });
    PluginEvents* events = getEvents();
    if (events == nullptr) return;
    for (const std::string& uid : uids)
    {
        // Tested in each round, as a listener may have switched the event off in the meantime.
        if (!events->moduleRemovalRequested.enabled) break;
        events->moduleRemovalRequested.fire(uid);
    }
}

void ParallelEffectChain::onModuleRemoved(const std::string& uid)
{
    // The chain itself is the module removed, so its children are to go too.
    if (uid == getUid())
    {
        requestChildRemoval();
        return;
    }
    // The event also comes for modules elsewhere; these are turned away before processing is
    // paused for them.
    if (effects.findPlugin(uid) == nullptr && modulators.findPlugin(uid) == nullptr) return;
    ProcessingPause pause(moduleOwner);
    ReruPlugin* removed = effects.detachPlugin(uid);
    if (removed == nullptr)
    {
        removed = modulators.detachPlugin(uid);
        if (removed == nullptr) return;
        // The modulator is in one of the two racks; both are asked so that no reference stays
        // behind.
        monoModulators.detachPlugin(uid);
        polyModulators.detachPlugin(uid);
    }
    // The child has been detached but is not destroyed here. Its voices are stopped before the
    // containers rebuild without it.
    removed->stopAllVoices(false);
    getRootContainer()->rebuildVoices(true, true);
}

// Moves a modulator whose level changed to the other processing rack: one now at level 1 goes from
// the per-note rack to the mono rack. The owning rack does not change.
void ParallelEffectChain::onModulatorMonoChanged(ReruModulator* modulator)
{
    if (modulator == nullptr) return;
    const std::string uid = modulator->getUid();
    const bool mono = modulator->getCurrentProcessingLevel() != 0;
    ModulatorsStack& from = mono ? polyModulators : monoModulators;
    ModulatorsStack& to = mono ? monoModulators : polyModulators;
    // Turns away modulators of other chains and those already in the right rack; adding the latter
    // again would make them tick twice.
    if (from.findPlugin(uid) != modulator) return;
    ProcessingPause pause(moduleOwner);
    from.detachPlugin(uid);
    to.addPlugin(modulator);
}

// Fills both processing racks anew from the owning one, keeping its order within each. The new
// lists replace the old contents, so calling it again adds no duplicates.
void ParallelEffectChain::sortModulators()
{
    std::vector<ReruModulator*> poly;
    std::vector<ReruModulator*> mono;
    modulators.forEach([&](ReruModulator* modulator)
                       { (modulator->getCurrentProcessingLevel() == 0 ? poly : mono).push_back(modulator); });
    polyModulators.modifyPlugins([&poly](std::vector<ReruModulator*>* list) { *list = poly; });
    monoModulators.modifyPlugins([&mono](std::vector<ReruModulator*>* list) { *list = mono; });
}

// Only the owning rack of modulators is written. The split into per-note and mono is not stored,
// since sortModulators works it out from the levels on loading.
void ParallelEffectChain::writeRoutingState(picojson::object& state)
{
    picojson::value fxs;
    writeEffectsRackState(effects, fxs);
    state["fxs"] = std::move(fxs);
    picojson::value mods;
    modulators.getState(mods);
    state["mods"] = std::move(mods);
}

bool ParallelEffectChain::readRoutingState(const picojson::object& state)
{
    ProcessingPause pause(moduleOwner);
    // The voices give back (and forget) the children before the children change.
    stopAllVoices(false);
    requestChildRemoval();
    // The racks of processing refer to the modulators: they let go before the modulators change.
    polyModulators.takeAllPlugins();
    monoModulators.takeAllPlugins();

    // Without the key, the reader below is handed a null value and still runs. The modulators are
    // read even if the effects failed, and the result is true only if both succeeded.
    picojson::value fxs;
    if (const picojson::value* stored = memberOf(state, "fxs")) fxs = *stored;
    const bool effectsLoaded = readEffectsRackState(effects, fxs);
    // Loaded children keep the levels their states give.
    effects.forEach([this](ReruEffect* effect) { adoptChild(effect, false); });

    picojson::value mods;
    if (const picojson::value* stored = memberOf(state, "mods")) mods = *stored;
    const bool modulatorsLoaded = readRackState(modulators, mods);
    modulators.forEach([this](ReruModulator* modulator) { adoptChild(modulator, false); });
    sortModulators();
    // New voices for the new children; no level changed, so nobody is told.
    getRootContainer()->rebuildVoices(false, true);
    return effectsLoaded && modulatorsLoaded;
}

// Loads in one of two ways. A state that keeps its uids is read as it stands; otherwise a copy
// gets new uids, the dry/wet value may be carried over, and the whole container is restarted.
bool ParallelEffectChain::loadProgramState(picojson::value& state, bool keepUids)
{
    if (!state.is<picojson::object>()) return false;
    const auto load = [this](picojson::value& program, bool ownUids)
    {
        // The earlier value is put back at the end, so a load nested inside another does not clear
        // the flag too soon.
        const bool wasLoading = loadingState;
        loadingState = true;
        bool ok = readRoutingState(program.get<picojson::object>());
        // "&& ok" comes after the call, so the base part is loaded even when the routing part
        // failed.
        ok = ReruEffect::setProgramState(program, ownUids) && ok;
        // A fade that was still running is ended at once, and the bypass flag is set to agree with
        // its target.
        if (!ownUids && supportsBypassFade())
        {
            bypassFade.settle();
            bypassed.store(bypassFade.target == 0.0f);
            bypassChanged();
        }
        loadingState = wasLoading;
        return ok;
    };
    if (keepUids) return load(state, true);

    picojson::value copy = state;
    // The prefix comes from the chain's own uid, so in chain "c1" a child "eq" becomes "c1_eq".
    // Two chains that load the same program thus get different child uids.
    rewriteCopiedUids(copy, getUid(), getUid() + "_");
    // Value and flag are read before the load, which may replace both; the flag is set again
    // afterwards so that the next load keeps the value too.
    const float dryWetValue = getParameter(dryWetParameter);
    const bool preserve = chainSettings.preserveDryWetStatus;
    const bool ok = load(copy, false);
    if (preserve)
    {
        setParameter(dryWetParameter, dryWetValue);
        chainSettings.preserveDryWetStatus = true;
    }
    ReruPlugin* root = getRootContainer();
    // Loading has brought new children, and start gives voices to those that have none. It runs
    // from the outermost container, so nested chains go through the same steps.
    root->stop();
    root->start();
    root->refreshParameterCache(false);
    root->refreshParameterCache(true);
    return ok;
}

// The routing goes into the same object as the base's entries, under the keys "fxs" and "mods"
// that readRoutingState looks for.
void ParallelEffectChain::getProgramState(picojson::object& program, bool asState)
{
    ReruEffect::getProgramState(program, asState);
    writeRoutingState(program);
}

bool ParallelEffectChain::setProgramState(picojson::value& program, bool asState)
{
    // The flag decides over the uids: a state gets its modules back under their old uids, while a
    // program is loaded under new ones.
    return loadProgramState(program, asState);
}

} // namespace Reru
