#pragma once

#include <string>

namespace Analytics
{
/** Where analytics events go. An empty capture URL or API key turns analytics off. */
struct Config
{
    std::string captureUrl;
    std::string apiKey;
    /** The "$identify" event carries the e-mail address only when this is set. */
    bool allowEmail = false;

    bool isEnabled() const { return !captureUrl.empty() && !apiKey.empty(); }
};

/** Reads the "analytics" object of "config.json" in the given folder ("captureUrl", "apiKey",
    "allowEmail"); the environment variables PLUME_ANALYTICS_URL and PLUME_ANALYTICS_KEY, when
    set, replace the first two. A missing or unreadable file leaves the values empty. */
Config loadConfig(const std::string& folder);

/** loadConfig of the install folder. */
Config loadConfig();
} // namespace Analytics
