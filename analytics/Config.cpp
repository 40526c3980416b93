/*
 * Builds the analytics settings in two layers: the JSON file first, then environment variables
 * over the URL and key. An absent or wrongly typed member falls back to an empty text or false, so
 * a broken file raises no error. The overload without arguments only picks the folder.
 */
#include "analytics/Config.h"

#include "platform/os/Paths.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace Analytics
{
namespace
{
std::string stringMember(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}
} // namespace

Config loadConfig(const std::string& folder)
{
    Config config;
    if (!folder.empty())
    {
        std::ifstream file(folder + "/config.json", std::ios::binary);
        if (file)
        {
            // With exceptions switched off, malformed JSON yields a discarded value, which fails
            // the is_object test below.
            auto root = nlohmann::json::parse(file, nullptr, false);
            if (root.is_object())
            {
                auto analytics = root.find("analytics");
                if (analytics != root.end() && analytics->is_object())
                {
                    config.captureUrl = stringMember(*analytics, "captureUrl");
                    config.apiKey = stringMember(*analytics, "apiKey");
                    auto allowEmail = analytics->find("allowEmail");
                    config.allowEmail =
                        allowEmail != analytics->end() && allowEmail->is_boolean() && allowEmail->get<bool>();
                }
            }
        }
    }
    // A variable set to an empty text still counts as set: it blanks the file's value, which turns
    // analytics off.
    if (const char* url = std::getenv("PLUME_ANALYTICS_URL")) config.captureUrl = url;
    if (const char* key = std::getenv("PLUME_ANALYTICS_KEY")) config.apiKey = key;
    return config;
}

Config loadConfig()
{
    return loadConfig(Platform::installFolder());
}
} // namespace Analytics
