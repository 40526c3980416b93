#pragma once

#include "sampler/SampleMetaData.h"

#include <memory>
#include <string>

namespace Reru
{
class ReruExpansion;

/** A sample of a content opened by path: a sample description (".vuduv") or an audio file, found
    as the project finds content files ("samples/" unless the content holds the path itself). Its
    description belongs to the process-wide description registry and outlives this object. */
class SampleFile
{
public:
    SampleFile(ReruExpansion* content, const std::string& path);

    /** The description, with the channels, frames and rate of its audio; null when the path is
        empty or cannot be opened. */
    SampleMetaData* getMetaData() const { return metaData.get(); }
    /** Why there is no description. */
    const std::string& getError() const { return error; }

private:
    std::shared_ptr<SampleMetaData> metaData;
    std::string error;
};
} // namespace Reru
