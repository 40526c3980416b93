/*
 * Loads one entry of the attack sample list and swaps it into the slot while voices may still be
 * taking the sample held before. A load checks the name, reads the file, silences unusable floats,
 * and only then publishes the pointer by atomic exchange. The old sample is released last, after
 * the users count has been seen at 0 if the caller asks for that wait.
 */
#include "dsp/synthengines/voicemanaged/fm6/AttackSampleSlot.h"

#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/TarnFile.h"
#include "dsp/patch/io/TarnPathHandler.h"
#include "dsp/synthengines/voicemanaged/fm6/AttackSampleList.h"

#include <cmath>

namespace Duzar::Ruzave::FM6
{
AttackSampleSlot::~AttackSampleSlot()
{
    if (Sample* s = sample.exchange(nullptr)) s->release();
}

AttackSampleSlot::Status AttackSampleSlot::load(content* manager, const std::string& root, int32_t index,
                                                bool waitForUsers)
{
    Sample* loaded = nullptr;
    status = Status::none;
    if (index >= 1)
    {
        const std::string* name = AttackSampleList::loadableName(index);
        // With 5 options, index 7 gives notListed, while index 3 with a refused name gives
        // unsafeName.
        if (name == nullptr)
            status = index < AttackSampleList::optionCount() ? Status::unsafeName : Status::notListed;
        else if (manager == nullptr)
            status = Status::missingFile;
        else
        {
            const std::string path = root + "/Attacks/" + *name + ".wav";
            TarnContentItem* item = manager->load(path.c_str(), true, false);
            loaded = dynamic_cast<Sample*>(item);
            if (loaded == nullptr && item != nullptr) item->release();
            if (loaded != nullptr)
            {
                status = Status::loaded;
                // Float data that is not a number would sound through every voice: it reads as
                // silence. Done before any voice can see the sample.
                if (float* f = loaded->getFloats())
                    for (int64_t i = 0, n = int64_t(loaded->frames) * loaded->channels; i < n; ++i)
                        if (!std::isfinite(f[i])) f[i] = 0.0f;
            }
            else
            {
                // Opening the path again tells a file that is there but unreadable from one that
                // is absent.
                TarnPathHandler* files = manager->getPathHandler();
                status = files != nullptr && files->openForReading(path.c_str()) != nullptr
                             ? Status::damaged
                             : Status::missingFile;
            }
        }
    }
    // Entry 0 or a failed load stores null here, so the former sample does not stay on under the
    // new index.
    Sample* old = sample.exchange(loaded);
    // A voice counted before the exchange may have read the old pointer; one counted after it
    // reads the new one.
    if (waitForUsers)
        while (users.load() != 0)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    if (old != nullptr) old->release();
    return status;
}
} // namespace Duzar::Ruzave::FM6
