#include "dsp/patch/io/ReplacingFile.h"

#include <cerrno>
#include <cstdio>

namespace Duzar::Ruzave
{
ReplacingFile::~ReplacingFile()
{
    discard();
}

bool ReplacingFile::open(const std::string& path)
{
    discard();
    if (path.empty()) return false;
    for (int k = 0; k <= 999; ++k)
    {
        const std::string name = k == 0 ? path + ".tmp" : path + "." + std::to_string(k) + ".tmp";
        errno = 0;
        file = openNewFile(name.c_str());
        if (file != nullptr)
        {
            target = path;
            temporary = name;
            return true;
        }
        // Only a taken name is worth another try; a missing folder or a full disk is not.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacingFile::commit(int64_t length)
{
    if (file == nullptr) return false;
    file.reset();
    // A buffered stream reports a full disk only when it closes, unseen: the temporary is read
    // back to know that it holds every byte.
    const std::unique_ptr<TarnFile> check = openFile(temporary.c_str(), false);
    const bool whole = check != nullptr && check->getSize() == length;
    if (!whole || std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        discard();
        return false;
    }
    temporary.clear();
    target.clear();
    return true;
}

void ReplacingFile::discard()
{
    file.reset();
    if (!temporary.empty()) std::remove(temporary.c_str());
    temporary.clear();
    target.clear();
}

bool ReplacingFile::replace(const std::string& path, const std::string& bytes)
{
    ReplacingFile output;
    if (!output.open(path)) return false;
    const int64_t length = int64_t(bytes.size());
    if (!output.get()->write(bytes.data(), length)) return false;
    return output.commit(length);
}
} // namespace Duzar::Ruzave
