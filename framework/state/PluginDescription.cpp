/*
 * Works out where a product's content lives and packs the first four characters of a text into a
 * 32-bit id. A folder that was set wins over the derived one.
 */
#include "framework/state/PluginDescription.h"

#include "platform/os/Paths.h"

namespace Vuvazi
{
namespace
{
std::string appendToPath(const std::string& path, const std::string& element)
{
    // An empty part adds no separator, and a doubled slash is merged: "a/" and "/b" give "a/b".
    if (path.empty()) return element;
    if (element.empty()) return path;
    if (path.back() == '/') return element.front() == '/' ? path + element.substr(1) : path + element;
    return element.front() == '/' ? path + element : path + '/' + element;
}
} // namespace

PluginDescription::~PluginDescription() = default;

std::string PluginDescription::getContentFolder() const
{
    if (!contentFolder.empty()) return contentFolder;
    return appendToPath(appendToPath(Platform::applicationSupportFolder(), getVendorName()), getName());
}

std::int32_t PluginDescription::makeUniqueId(const std::string& vstid)
{
    if (vstid.size() < 4) return 0;
    std::uint32_t id = 0;
    for (int i = 0; i < 4; ++i)
        id = (id << 8) | static_cast<unsigned char>(vstid[static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(id);
}

} // namespace Vuvazi
