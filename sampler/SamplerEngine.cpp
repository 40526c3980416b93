#include "sampler/SamplerEngine.h"

#include "content/FileSystem.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/OscSettings.h"
#include "engine/modules/PluginFactory.h"
#include "framework/midi/TuningScale.h"
#include "framework/shell/AlertMerger.h"
#include "framework/shell/ContentAlertScope.h"
#include "framework/shell/LocalEvents.h"
#include "framework/shell/ShellServices.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/threads/Executionner.h"
#include "platform/os/MessageBox.h"
#include "sampler/Multisample.h"
#include "sampler/SampleKit.h"
#include "sampler/SampleLoaderThread.h"
#include "sampler/SampleOverview.h"
#include "sampler/SampleRegistries.h"
#include "sampler/SampleStreamerThread.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace Reru::Sampler
{
namespace
{
// The gains of a voice are worked out for this many frames at a time, on the stack.
constexpr std::int32_t gainChunk = 64;

const ReruPluginInfo& samplerInfo()
{
    static const ReruPluginInfo* info = findModuleTypeInfo("@Sampler");
    static const ReruPluginInfo fallback{"@Sampler", "Sampler", "", 0x80A, 0, 0.2f};
    return info != nullptr ? *info : fallback;
}
} // namespace

/** A background load: the loader thread fills it, the message thread takes it when done. */
struct Engine::PendingLoad
{
    SampleKitProgress progress;
    SampleKitResult result;
    std::string path;
    std::atomic<bool> done{false};
};

/** What the engine shows displays, behind a pointer that its providers share. */
struct Engine::DisplayedKit
{
    std::shared_ptr<const SampleKit> kit;
};

/** One note's sample shape; a new kit (a change of the engine's data version) takes the note's
    sample of that kit. */
class Engine::WaveformProvider : public SampleOverviewProvider
{
public:
    WaveformProvider(std::shared_ptr<const DisplayedKit> displayed, int note)
        : SampleOverviewProvider(overviewOf(*displayed, note)), displayed(std::move(displayed)), note(note)
    {
    }

    void notifyChanged() override
    {
        overview = overviewOf(*displayed, note);
        SampleOverviewProvider::notifyChanged();
    }

private:
    static std::shared_ptr<const SampleOverview> overviewOf(const DisplayedKit& displayed, int note)
    {
        // Built here, when a display first shows the sample (of its head when it streams), and
        // kept while its audio lives: a session without displays never pays for it.
        const KitSample* sample = displayedSample(displayed.kit.get(), note);
        return sample != nullptr ? SampleOverview::shared(sample->data, sample->getHeadFrames()) : nullptr;
    }

    std::shared_ptr<const DisplayedKit> displayed;
    int note;
};

// ---------------------------------------------------------------------------------------------
// Engine

Engine::Engine(ReruInstrument* owner, const std::string& uid)
    : ReruOsc(owner, uid), samplerSettings(std::make_unique<SamplerSettings>(*this)),
      displayedKit(std::make_shared<DisplayedKit>())
{
    getOscSettings().extraSettings = samplerSettings.get();
}

Engine::~Engine()
{
    cancelPendingLoad();
    pollCall.cancel();
    // The voices hold players and rings of the manager: they go before the kit they play.
    setVoiceManager(nullptr);
    getOscSettings().extraSettings = nullptr;
    playingKit.store(nullptr);
    // A display still holding a provider keeps no sample alive.
    displayedKit->kit.reset();
    kit.reset();
}

const KitSample* Engine::displayedSample(const SampleKit* kit, int note)
{
    if (kit == nullptr || note < 0 || note > 127) return nullptr;
    // The loudest velocity any region plays the key at, then the region a note at it plays.
    int loudest = 0;
    for (const SampleKit::Region& region : kit->regions)
        if (note >= region.keyLow && note <= region.keyHigh && region.velocityLow <= region.velocityHigh)
            loudest = std::max(loudest, std::min(region.velocityHigh, 127));
    const SampleKit::Region* region = loudest > 0 ? kit->findRegion(note, loudest) : nullptr;
    return region != nullptr && !region->samples.empty() ? &kit->samples[region->samples.front()] : nullptr;
}

std::unique_ptr<Vuvazi::SampleProvider> Engine::getWaveformProvider(int note, int, int)
{
    return std::make_unique<WaveformProvider>(displayedKit, note);
}

std::string Engine::getWaveformName(int note)
{
    const KitSample* sample = displayedSample(kit.get(), note);
    if (sample == nullptr) return {};
    std::string name = sample->path.substr(sample->path.find_last_of("/\\") + 1);
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

const ReruPluginInfo& Engine::getPluginInfo()
{
    return samplerInfo();
}

Vuvazi::IVoiceManager* Engine::createVoiceManager()
{
    if (streaming && streamer == nullptr)
    {
        streamer = Vuvazi::Executionner<SampleStreamerThread>::getInstance();
        // The instrument wakes the streamer after every sub-block; the audio thread reads the
        // hook, so it is set while the instrument renders nothing.
        if (ownerInstrument != nullptr)
        {
            ownerInstrument->blockProcessing();
            ownerInstrument->getAudioPath().setStreamerWake(&SampleStreamerThread::wakeIfPending, streamer);
            ownerInstrument->unblockProcessing();
        }
    }
    return new VoiceManager(this);
}

void Engine::onIdle()
{
    pollBackgroundLoad();
}

bool Engine::isSampleSource()
{
    const SampleKit* current = getPlayingKit();
    return current != nullptr && !current->isEmpty();
}

int Engine::getStreamingBufferBits() const
{
    const ReruProject* owner = getProject();
    const int bits = owner != nullptr
                         ? owner->getDescriptionInt(streamingBufferBitsKey, defaultStreamingBufferBits)
                         : defaultStreamingBufferBits;
    return std::clamp(bits, 8, 22);
}

int Engine::getVoiceRingBits() const
{
    return std::min(getStreamingBufferBits(), maxVoiceRingBits);
}

void Engine::readSamplerSettings(const picojson::value& settings)
{
    std::string path;
    bool streamed = false;
    if (settings.is<picojson::object>())
    {
        const auto& object = settings.get<picojson::object>();
        if (const auto found = object.find(multisampleKey);
            found != object.end() && found->second.is<std::string>())
            path = found->second.get<std::string>();
        if (const auto found = object.find(streamingKey); found != object.end() && found->second.is<bool>())
            streamed = found->second.get<bool>();
    }
    if (streamed != streaming)
    {
        streaming = streamed;
        if (voiceManager.load() != nullptr) recreateVoiceManager();
        // The kit in place was loaded for the other mode.
        loadedPath.clear();
    }
    loadMultisample(path);
}

void Engine::writeSamplerSettings(picojson::value& settings) const
{
    if (!settings.is<picojson::object>()) settings = picojson::value(picojson::object());
    auto& object = settings.get<picojson::object>();
    object[multisampleKey] = picojson::value(requestedPath);
    object[streamingKey] = picojson::value(streaming);
}

void Engine::setStreaming(bool on)
{
    if (on == streaming) return;
    streaming = on;
    if (voiceManager.load() != nullptr) recreateVoiceManager();
    const std::string path = requestedPath;
    loadedPath.clear();
    if (!path.empty()) loadMultisample(path);
}

Engine::LoadResult Engine::loadMultisample(const std::string& path)
{
    // The initial preset's sample loads are skipped when the project asks for it. The path is
    // kept (the state still names it) but not marked loaded, so that a later request loads it.
    if (ownerInstrument != nullptr && ownerInstrument->loadingInitialPreset)
    {
        requestedPath = path;
        return LoadResult::skipped;
    }
    if (path.empty())
    {
        cancelPendingLoad();
        loadDeferred = false;
        deferredFileSystem.reset();
        requestedPath.clear();
        loadedPath.clear();
        installKit(nullptr);
        return LoadResult::loaded;
    }
    if (path == loadedPath && kit != nullptr && pending == nullptr) return LoadResult::alreadyLoaded;
    if (deferLoad(path, nullptr, {})) return LoadResult::skipped;

    ReruProject* owner = getProject();
    std::string rest = path;
    ReruExpansion* content = owner != nullptr ? owner->resolveExpansion(rest) : nullptr;
    if (content == nullptr)
    {
        lastError = path + ": no content holds the multisample";
        return LoadResult::failed;
    }
    auto fileSystem =
        Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance()->shareFileSystem(*content);
    if (fileSystem == nullptr)
    {
        lastError = path + ": the content cannot be opened";
        return LoadResult::failed;
    }
    const std::string contentId =
        content == owner->getFirstContent() ? std::string() : content->getDescription().expansionID;
    return startLoad(path, fileSystem, resolveContentPath(*fileSystem, rest, Multisample::folder), contentId);
}

Engine::LoadResult Engine::loadMultisample(const std::string& path, std::shared_ptr<FileSystem> fileSystem,
                                           const std::string& contentId)
{
    if (ownerInstrument != nullptr && ownerInstrument->loadingInitialPreset)
    {
        requestedPath = path;
        return LoadResult::skipped;
    }
    if (fileSystem == nullptr)
    {
        lastError = path + ": no content to read from";
        return LoadResult::failed;
    }
    if (deferLoad(path, fileSystem, contentId)) return LoadResult::skipped;
    return startLoad(path, fileSystem, resolveContentPath(*fileSystem, path, Multisample::folder), contentId);
}

bool Engine::deferLoad(const std::string& path, std::shared_ptr<FileSystem> fileSystem,
                       const std::string& contentId)
{
    // A host that builds an instance only to describe it never resumes it: its kit would be
    // decoded for nothing.
    if (ownerInstrument == nullptr || !ownerInstrument->defersSampleWork()) return false;
    cancelPendingLoad();
    requestedPath = path;
    loadDeferred = true;
    deferredFileSystem = std::move(fileSystem);
    deferredContentId = contentId;
    return true;
}

void Engine::onResume()
{
    ReruOsc::onResume();
    if (!loadDeferred) return;
    loadDeferred = false;
    std::shared_ptr<FileSystem> fileSystem = std::move(deferredFileSystem);
    const std::string path = requestedPath;
    if (fileSystem != nullptr)
        loadMultisample(path, std::move(fileSystem), deferredContentId);
    else
        loadMultisample(path);
}

Engine::LoadResult Engine::startLoad(const std::string& path, std::shared_ptr<FileSystem> fileSystem,
                                     const std::string& resolvedPath, const std::string& contentId)
{
    // The registries exist before the loader, so the process teardown stops the loader first.
    Vuvazi::Executionner<SampleMetaDataRegistry>::getInstance();
    Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance();

    SampleKitRequest request;
    request.fileSystem = std::move(fileSystem);
    request.path = resolvedPath;
    request.contentId = contentId;
    request.streaming = streaming;
    request.headFrames = std::int64_t(1) << getStreamingBufferBits();

    const ReruProject* owner = getProject();
    SampleLoaderThread* loader = Vuvazi::Executionner<SampleLoaderThread>::getInstanceIfExists();
    const bool background =
        owner != nullptr && owner->getLoadSamplesInBackground() && loader != nullptr && loader->isStarted();
    if (!background)
    {
        cancelPendingLoad();
        SampleKitResult result = loadSampleKit(request);
        if (result.kit == nullptr)
        {
            lastError = result.error;
            reportLoadProblems(result.error, nullptr);
            return LoadResult::failed;
        }
        lastError = result.kit->errors.empty() ? std::string() : result.kit->errors.front();
        reportLoadProblems({}, result.kit.get());
        installKit(std::move(result.kit));
        loadedPath = path;
        requestedPath = path;
        return LoadResult::loaded;
    }

    auto load = std::make_shared<PendingLoad>();
    load->path = path;
    const bool posted = loader->post(
        [load, request]
        {
            load->result = loadSampleKit(request, &load->progress);
            load->done.store(true, std::memory_order_release);
        });
    if (!posted)
    {
        lastError = path + ": the background sample loader is busy; try again";
        return LoadResult::refused;
    }
    // Only the newest request counts: an older one still loading is told to stop.
    if (pending != nullptr) pending->progress.cancelled.store(true);
    const bool wasLoading = pending != nullptr;
    pending = std::move(load);
    if (!wasLoading) holdLoadAlerts();
    requestedPath = path;
    lastReportedProgress = -1.0f;
    if (Vuvazi::LocalEvents* events = getOwner(); events != nullptr && !wasLoading)
        events->loadingStarted.fire(getUid(), "Loading " + path);
    if (pollCall.isEmpty())
        if (Vuvazi::IShellServices* shell = Vuvazi::getShellServices(getOwner()))
            if (Vuvazi::MainTimer* timer = shell->getMainTimer())
                pollCall = timer->addCall([this](void*&) { return pollBackgroundLoad(); }, 0, "samplerLoad",
                                          nullptr);
    return LoadResult::started;
}

bool Engine::pollBackgroundLoad()
{
    if (pending == nullptr) return false;
    Vuvazi::LocalEvents* events = getOwner();
    const int total = pending->progress.total.load();
    const float fraction =
        total > 0 ? static_cast<float>(pending->progress.loaded.load()) / static_cast<float>(total) : 0.0f;
    if (fraction != lastReportedProgress && events != nullptr)
    {
        lastReportedProgress = fraction;
        events->loadingProgressed.fire(getUid(), fraction);
    }
    if (!pending->done.load(std::memory_order_acquire)) return true;

    std::shared_ptr<PendingLoad> finished = std::move(pending);
    pending.reset();
    // What the load reports belongs to the load that asked for it, however late it comes in.
    std::optional<Vuvazi::ContentAlertScope> load;
    if (heldAlerts != nullptr) load.emplace(*heldAlerts);
    if (finished->result.kit != nullptr)
    {
        lastError =
            finished->result.kit->errors.empty() ? std::string() : finished->result.kit->errors.front();
        reportLoadProblems({}, finished->result.kit.get());
        installKit(std::move(finished->result.kit));
        loadedPath = finished->path;
    }
    else
    {
        // The kit that plays is the one the settings name.
        lastError = finished->result.error;
        // A load overtaken by a newer one is not a failure to tell anyone about.
        if (!finished->progress.cancelled.load()) reportLoadProblems(finished->result.error, nullptr);
        requestedPath = loadedPath;
    }
    load.reset();
    releaseLoadAlerts();
    if (events != nullptr)
    {
        if (lastReportedProgress != 1.0f) events->loadingProgressed.fire(getUid(), 1.0f);
        events->loadingFinished.fire(getUid());
    }
    return true;
}

void Engine::reportLoadProblems(const std::string& failure, const SampleKit* loaded) const
{
    constexpr std::size_t listed = 8;
    const auto list = [](std::string& text, const char* heading, const std::vector<std::string>& lines)
    {
        if (lines.empty()) return;
        if (!text.empty()) text += "\n";
        text += heading;
        for (std::size_t i = 0; i < lines.size() && i < listed; ++i)
            text += "\n" + lines[i];
        if (lines.size() > listed) text += "\n(and " + std::to_string(lines.size() - listed) + " more)";
    };
    std::string text;
    if (!failure.empty())
        text = "The samples could not be loaded: " + failure;
    else if (loaded != nullptr)
    {
        list(text, "Some samples could not be loaded:", loaded->errors);
        list(text, "Some samples play only in part:", loaded->warnings);
    }
    if (text.empty()) return;
    Vuvazi::showContentAlert("samples", Platform::MessageBoxTitle::engine, text, 1);
}

void Engine::cancelPendingLoad()
{
    if (pending == nullptr) return;
    pending->progress.cancelled.store(true);
    pending.reset();
    releaseLoadAlerts();
    if (Vuvazi::LocalEvents* events = getOwner()) events->loadingFinished.fire(getUid());
}

void Engine::holdLoadAlerts()
{
    if (heldAlerts != nullptr || ownerInstrument == nullptr) return;
    heldAlerts = &ownerInstrument->loadAlerts;
    heldAlerts->hold();
}

void Engine::releaseLoadAlerts()
{
    if (heldAlerts == nullptr) return;
    std::exchange(heldAlerts, nullptr)->release();
}

void Engine::installKit(std::shared_ptr<const SampleKit> newKit)
{
    std::shared_ptr<const SampleKit> old;
    const auto swap = [&]
    {
        old = std::move(kit);
        kit = std::move(newKit);
        playingKit.store(kit.get(), std::memory_order_release);
        kitGeneration.fetch_add(1, std::memory_order_acq_rel);
        stopStreams();
    };
    if (ownerInstrument != nullptr)
    {
        ownerInstrument->blockProcessing();
        swap();
        ownerInstrument->unblockProcessing();
    }
    else
        swap();
    // A pass of the streamer that read the old kit's sources has ended once this returns.
    if (streamer != nullptr) streamer->whileIdle([] {});
    old.reset();
    displayedKit->kit = kit;
    dataChanged();
}

void Engine::stopStreams()
{
    VoiceManagerUse use(*this);
    if (auto* manager = dynamic_cast<VoiceManager*>(use.manager)) manager->stopStreams();
}

bool Engine::isControlTickQuiet()
{
    return oscillatorTicksAreQuiet<Voice>();
}

// ---------------------------------------------------------------------------------------------
// Voice manager

Engine::VoiceManager::VoiceManager(Engine* engine) : Vuvazi::VoiceManager<Voice>(engine)
{
    const std::int64_t count = getCapacity();
    players.grow(count);
    allPlayers.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        allPlayers.push_back(players.acquire());
    for (SamplerVoice* player : allPlayers)
    {
        if (engine->isStreaming()) player->attachStream(engine->getStreamer(), engine->getVoiceRingBits());
        players.release(player);
    }
    for (std::int64_t i = 0; i < count; ++i)
        if (auto* voice = dynamic_cast<Voice*>(getPoolVoice(i))) voice->players = &players;
}

Engine::VoiceManager::~VoiceManager()
{
    // Every voice gives its player back before the players go.
    stopAllVoices(false);
}

void Engine::VoiceManager::stopStreams()
{
    for (SamplerVoice* player : allPlayers)
        if (SampleStreamRing* ring = player->getRing()) ring->stop();
}

// ---------------------------------------------------------------------------------------------
// Voice

Engine::Voice::Voice(Vuvazi::InternalSynth* synth) : OscVoice(synth), engine(dynamic_cast<Engine*>(synth))
{
    rendersAsOnlySource = true;
}

Engine::Voice::~Voice() = default;

void Engine::Voice::releasePlayer()
{
    if (player == nullptr) return;
    player->stop();
    if (players != nullptr) players->release(player);
    player = nullptr;
    sample = nullptr;
}

void Engine::Voice::detachOwner()
{
    releasePlayer();
    OscVoice::detachOwner();
}

void Engine::Voice::noteOn(std::int8_t newChannel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    OscVoice::noteOn(newChannel, newNote, newVelocity);
    releasePlayer();
    if (engine == nullptr || players == nullptr) return;
    generation = engine->getKitGeneration();
    const SampleKit* current = engine->getPlayingKit();
    if (current == nullptr) return;
    const SampleKit::Region* region = current->findRegion(newNote, newVelocity);
    if (region == nullptr) return;
    sample = current->nextSample(*region);
    if (sample == nullptr) return;
    rootKey = SampleKit::rootKeyOf(*region, *sample);
    // The pool holds one player per voice, so it never has to grow here.
    player = players->acquire();
    player->start(*sample);
    pitchChanged = true;
}

void Engine::Voice::noteOff(std::int8_t offChannel, std::uint8_t offNote, std::uint8_t offVelocity)
{
    OscVoice::noteOff(offChannel, offNote, offVelocity);
    if (player != nullptr) player->release();
}

void Engine::Voice::updateFrequency(float keyTrackedNote)
{
    // The layer voice asks for this before the voice renders: a sample of a kit replaced since
    // the note started may be freed already, and is not read.
    if (sample == nullptr || engine == nullptr || engine->getKitGeneration() != generation) return;
    const Vuvazi::TuningScale& tuning = getTuningScale();
    const double target = tuning.noteToFrequency(keyTrackedNote + getGlideOffset() + getPitchOffset());
    const double root = tuning.noteToFrequency(static_cast<float>(rootKey));
    const double engineRate = module->getSampleRate();
    if (root <= 0.0 || engineRate <= 0.0) return;
    rate = target / root * static_cast<double>(pitchRatio) * sample->sampleRate / engineRate;
}

__attribute__((always_inline)) inline bool Engine::Voice::renderPlayerAt(float* left, float* right,
                                                                         std::int32_t frames,
                                                                         bool& foundFinite, float rawLevel,
                                                                         float rawPan)
{
    if (player == nullptr || fadedOut) return false;
    // A kit replaced since the note started may be gone: its voice falls silent unread.
    if (engine->getKitGeneration() != generation)
    {
        releasePlayer();
        return false;
    }
    if (pitchChanged)
    {
        pitchChanged = false;
        updateFrequency(getKeyTrackValue(static_cast<float>(note)));
    }
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
    computePanOf(rawLevel, rawPan, gainLeft, gainRight);

    const bool playing =
        fadeIn.remaining <= 0 && fadeStep == 0.0f
            ? player->render(left, right, frames, rate, gainLeft, gainRight, nullptr, foundFinite)
            : renderFading(left, right, frames, gainLeft, gainRight);
    if (SampleStreamerThread* streamer = engine->getStreamer()) streamer->wakeIfPending();
    if (!playing) releasePlayer();
    return playing;
}

bool Engine::Voice::render(float**, float** outputs, std::int32_t offset, std::int32_t frames)
{
    return renderPlayer(outputs[0] + offset, outputs[1] + offset, frames, outputFoundFinite);
}

bool Engine::Voice::renderAsOnlySource(float* left, float* right, std::int32_t frames, float& lastLeft,
                                       float& lastRight)
{
    return renderOnlySource(left, right, frames, lastLeft, lastRight);
}

std::int32_t Engine::Voice::renderRunAsOnlySources(const OnlySourceJob* jobs, std::int32_t count, float* left,
                                                   float* right, std::int32_t frames)
{
    const auto voiceOf = [jobs](std::int32_t i) { return static_cast<Voice*>(jobs[i].source); };
    // The players of the voices to come, and the frames they read first, are asked for while
    // these render: a player sits apart from its voice, and both were last touched a tick ago.
    const auto fetchPlayer = [&](std::int32_t i)
    {
        if (i < count)
            if (const SamplerVoice* next = voiceOf(i)->player) next->prefetchPlayhead();
    };
    constexpr std::int32_t most = SamplerVoice::mostInGroup;
    // What readyForGroup finds of the module and the kit is the same for every voice of the run
    // (all of this module), and is read once: a fault of a voice, which stops the module, ends
    // the run.
    const bool moduleRenders = !module->isBypassed() && !module->isStoppedForNonFinite();
    const std::uint32_t kitGeneration = engine != nullptr ? engine->getKitGeneration() : 0;
    // The voices from i on that readyForGroup readied, their pieces in turn: those left over
    // from a group smaller than them are not asked again. The last of them may have been readied
    // to end with the piece, and then no voice after it joins their group.
    SamplerVoice::GroupPiece pieces[most];
    std::int32_t ready = 0;
    bool lastMayEnd = false;
    for (std::int32_t i = 0; i < count;)
    {
        // Settled voices that play their samples at their own rate are added eight, four or two
        // at a time in one pass, which writes each output frame once for them all. Every voice
        // of a group but the last must go on after the piece.
        while (moduleRenders && !lastMayEnd && ready < most && i + ready + 1 < count &&
               voiceOf(i + ready)->readyForGroup(frames, true, kitGeneration, pieces[ready]))
            ++ready;
        if (!lastMayEnd && ready < most && i + ready < count && ready > 0 &&
            voiceOf(i + ready)->readyForGroup(frames, false, kitGeneration, pieces[ready]))
        {
            ++ready;
            lastMayEnd = true;
        }
        const std::int32_t group = ready >= most ? most : (ready >= 4 ? 4 : (ready >= 2 ? 2 : 0));
        if (group > 0)
        {
            Voice* voices[most];
            for (std::int32_t j = 0; j < group; ++j)
                voices[j] = voiceOf(i + j);
            for (std::int32_t j = group; j < 2 * group; ++j)
                fetchPlayer(i + j);
            const std::int32_t kept =
                renderGroupAsOnlySources(voices, pieces, jobs + i, group, left, right, frames);
            if (kept < group) return i + kept;
            i += group;
            ready -= group;
            // Only the gains of the readied voices are set yet.
            for (std::int32_t j = 0; j < ready; ++j)
            {
                pieces[j].gainLeft = pieces[group + j].gainLeft;
                pieces[j].gainRight = pieces[group + j].gainRight;
            }
            lastMayEnd = lastMayEnd && ready > 0;
            continue;
        }
        ready = 0;
        lastMayEnd = false;
        fetchPlayer(i + 1);
        if (!voiceOf(i)->renderOnlySource(left, right, frames, *jobs[i].lastLeft, *jobs[i].lastRight)) return i;
        ++i;
    }
    return count;
}

bool Engine::Voice::readyForGroup(std::int32_t frames, bool mustGoOn, std::uint32_t kitGeneration,
                                  SamplerVoice::GroupPiece& piece)
{
    const float rawLevel = parameter(levelParameter);
    // shouldSkipRenderingAt, but for the module's bypass, which the caller looked at.
    if (rawLevel == 0.0f && osc->getOscSettings().skipRenderingIfZeroLevel) return false;
    if (player == nullptr || fadedOut || kitGeneration != generation) return false;
    if (pitchChanged)
    {
        pitchChanged = false;
        updateFrequency(getKeyTrackValue(static_cast<float>(note)));
    }
    if (fadeIn.remaining > 0 || fadeStep != 0.0f || rate != 1.0 || !player->playsPieceAtOwnRate(frames, mustGoOn))
        return false;
    computePanOf(rawLevel, parameter(panParameter), piece.gainLeft, piece.gainRight);
    return true;
}

std::int32_t Engine::Voice::renderGroupAsOnlySources(Voice* const* voices, SamplerVoice::GroupPiece* pieces,
                                                     const OnlySourceJob* jobs, std::int32_t count,
                                                     float* left, float* right, std::int32_t frames)
{
    const std::int32_t last = frames - 1;
    // The sums of the last frame as the voices in turn leave them.
    float heldLeft = left[last];
    float heldRight = right[last];
    SamplerVoice* players[SamplerVoice::mostInGroup];
    for (std::int32_t j = 0; j < count; ++j)
        players[j] = voices[j]->player;
    SamplerVoice::renderGroup(players, pieces, count, left, right, frames);
    SampleStreamerThread* streamer = voices[0]->engine->getStreamer();
    if (streamer != nullptr) streamer->wakeIfPending();
    // Each voice ends as renderOnlySource leaves it: its own last frame given back, the frames
    // silenced and the module stopped when a sum of its own was not finite.
    const auto silence = [&](Voice& voice)
    {
        float* target[2] = {left, right};
        voice.module->silenceAndStopForNonFinite(target, 2, 0, frames);
    };
    for (std::int32_t j = 0; j + 1 < count; ++j)
    {
        SamplerVoice::GroupPiece& piece = pieces[j];
        if (!piece.finite)
        {
            // The voices after it would not have rendered into a module stopped by it.
            for (std::int32_t k = j + 1; k < count; ++k)
                players[k]->takeBackPiece(frames);
            silence(*voices[j]);
            *jobs[j].lastLeft = 0.0f;
            *jobs[j].lastRight = 0.0f;
            left[last] = heldLeft + *jobs[j].lastLeft;
            right[last] = heldRight + *jobs[j].lastRight;
            return j;
        }
        *jobs[j].lastLeft = piece.lastLeft;
        *jobs[j].lastRight = piece.lastRight;
        heldLeft = heldLeft + piece.lastLeft;
        heldRight = heldRight + piece.lastRight;
    }
    Voice& final = *voices[count - 1];
    SamplerVoice::GroupPiece& piece = pieces[count - 1];
    const bool playing = final.player->finishPiece();
    if (streamer != nullptr) streamer->wakeIfPending();
    if (!playing) final.releasePlayer();
    if (!piece.finite)
    {
        silence(final);
        piece.lastLeft = 0.0f;
        piece.lastRight = 0.0f;
    }
    *jobs[count - 1].lastLeft = piece.lastLeft;
    *jobs[count - 1].lastRight = piece.lastRight;
    left[last] = heldLeft + piece.lastLeft;
    right[last] = heldRight + piece.lastRight;
    return playing && piece.finite ? count : count - 1;
}

__attribute__((always_inline)) inline bool Engine::Voice::renderOnlySource(float* left, float* right,
                                                                           std::int32_t frames,
                                                                           float& lastLeft, float& lastRight)
{
    // The voice's level and pan, read once for the steps below (none of them writes them).
    const float rawLevel = parameter(levelParameter);
    const float rawPan = parameter(panParameter);
    // The last frame is rendered into a zero, so that the voice's own last sample is known.
    const std::int32_t last = frames - 1;
    const float heldLeft = left[last];
    const float heldRight = right[last];
    left[last] = 0.0f;
    right[last] = 0.0f;
    bool kept = true;
    // readyAsSource, with the level read above.
    const bool ready = !shouldSkipRenderingAt(rawLevel);
    if (ready && pitchChanged)
    {
        pitchChanged = false;
        updateFrequency(getKeyTrackValue(static_cast<float>(note)));
    }
    if (ready && !module->isStoppedForNonFinite())
    {
        bool finite = false;
        kept = renderPlayerAt(left, right, frames, finite, rawLevel, rawPan);
        // What the player did not vouch for is looked at, as for any source.
        if (!finite && !Vuvazi::OutputGuard::pairFinite(left, right, frames))
        {
            float* target[2] = {left, right};
            module->silenceAndStopForNonFinite(target, 2, 0, frames);
            kept = false;
        }
    }
    lastLeft = left[last];
    lastRight = right[last];
    left[last] = heldLeft + lastLeft;
    right[last] = heldRight + lastRight;
    return kept;
}

bool Engine::Voice::renderFading(float* left, float* right, std::int32_t frames, float gainLeft,
                                 float gainRight)
{
    // Fading in or out: the gain of every frame, a stack-sized piece at a time.
    bool playing = true;
    float ramp[gainChunk];
    for (std::int32_t done = 0; done < frames && playing && !fadedOut;)
    {
        const std::int32_t n = std::min(frames - done, gainChunk);
        for (std::int32_t k = 0; k < n; ++k)
            ramp[k] = nextFadeInGain() * (fadeStep != 0.0f ? nextFadeGain() : 1.0f);
        playing = player->render(left + done, right + done, n, rate, gainLeft, gainRight, ramp);
        done += n;
    }
    return playing && !fadedOut;
}
} // namespace Reru::Sampler
