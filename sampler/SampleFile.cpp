/*
 * Opens a sample's description by path: it checks the path and the content, gets the content's
 * shared file system, resolves the path and asks the description registry for the result; a failed
 * check along the way leaves a reason in error and metaData null.
 */
#include "sampler/SampleFile.h"

#include "content/FileSystem.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "framework/threads/Executionner.h"
#include "sampler/SampleDescription.h"
#include "sampler/SampleRegistries.h"

#include <algorithm>

namespace Reru
{
SampleFile::SampleFile(ReruExpansion* content, const std::string& path)
{
    if (path.empty())
    {
        error = "no sample named";
        return;
    }
    if (content == nullptr)
    {
        error = path + ": no content to read from";
        return;
    }
    auto fileSystem =
        Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance()->shareFileSystem(*content);
    if (fileSystem == nullptr)
    {
        error = path + ": the content cannot be opened";
        return;
    }
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    const ReruProject* project = content->getProject();
    // The project's first content, or one without a project, is opened with an empty expansion ID;
    // other contents pass their own.
    const bool mainContent = project == nullptr || project->getFirstContent() == content;
    metaData = Vuvazi::Executionner<SampleMetaDataRegistry>::getInstance()->open(
        *fileSystem, resolveContentPath(*fileSystem, name, SampleDescription::folder),
        mainContent ? std::string() : content->getDescription().expansionID, &error);
}
} // namespace Reru
