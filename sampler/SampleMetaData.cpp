/*
 * Stores a sample's description, forcing numbers into range on the way in and marking it changed
 * even when the new value equals the old. Loops and slices are kept as given, so code that uses
 * them must check them against the audio, as loadKitSample does by clipping.
 */
#include "sampler/SampleMetaData.h"

#include "content/ReruProject.h"

#include <algorithm>
#include <utility>

namespace Reru
{
void SampleMetaData::setNumChannels(int channels)
{
    numChannels = std::max(0, channels);
    changed = true;
}

void SampleMetaData::setNumFrames(std::int64_t frames)
{
    numFrames = std::max<std::int64_t>(0, frames);
    changed = true;
}

void SampleMetaData::setSampleRate(double rate)
{
    // NaN fails the comparison and also becomes 0, a rate loadKitSample rejects.
    sampleRate = rate > 0.0 ? rate : 0.0;
    changed = true;
}

void SampleMetaData::setRootKey(int key)
{
    // A key of 200 becomes 127, and -1 becomes 0.
    rootKey = std::clamp(key, 0, 127);
    changed = true;
}

void SampleMetaData::setPath(std::string newPath)
{
    path = std::move(newPath);
    changed = true;
}

void SampleMetaData::setAudioPath(std::string newPath)
{
    audioPath = std::move(newPath);
    changed = true;
}

void SampleMetaData::setContentId(std::string id)
{
    contentId = std::move(id);
    changed = true;
}

ReruExpansion* SampleMetaData::findExpansion(const ReruProject* project) const
{
    if (project == nullptr) return nullptr;
    return contentId.empty() ? project->getFirstContent() : project->findExpansion(contentId);
}

void SampleMetaData::setLoops(std::vector<SampleLoop> newLoops)
{
    loops = std::move(newLoops);
    changed = true;
}

void SampleMetaData::addLoop(const SampleLoop& loop)
{
    loops.push_back(loop);
    changed = true;
}

void SampleMetaData::setSlices(std::vector<SampleSlice> newSlices)
{
    slices = std::move(newSlices);
    changed = true;
}
} // namespace Reru
