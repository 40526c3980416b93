// plume-sanitize: address
#include "analytics/Config.h"
#include "tests/support/TempFolder.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

using TestSupport::ScopedEnv;

// Whatever is missing, mistyped or unparsable has to give empty texts and false, not an exception.
TEST(Config, ReadsTheAnalyticsObjectOfConfigJson)
{
    struct Case
    {
        const char* name;
        const char* text; // null: no file
        const char* url;
        const char* key;
        bool allowEmail;
    };
    const Case cases[] = {
        {"no file", nullptr, "", "", false},
        {"complete", R"({"other": 1, "analytics": {"captureUrl": "https://a.test/e/", "apiKey": "k1"}})",
         "https://a.test/e/", "k1", false},
        {"e-mail allowed",
         R"({"analytics": {"captureUrl": "https://a/", "apiKey": "k", "allowEmail": true}})", "https://a/",
         "k", true},
        {"e-mail as text is not a yes", R"({"analytics": {"allowEmail": "true"}})", "", "", false},
        {"wrong types", R"({"analytics": {"captureUrl": 5, "apiKey": ["k"]}})", "", "", false},
        {"not an object", R"({"analytics": "https://a/"})", "", "", false},
        {"broken JSON", R"({"analytics": {"captureUrl": )", "", "", false},
        {"empty file", "", "", "", false},
    };
    // Both variables are cleared first, or values set on the developer's machine would override
    // those of the file.
    ScopedEnv url("PLUME_ANALYTICS_URL", nullptr);
    ScopedEnv key("PLUME_ANALYTICS_KEY", nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempFolder folder;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before loadConfig() reads it.
        if (c.text != nullptr) std::ofstream(folder.path() / "config.json") << c.text;
        auto config = Analytics::loadConfig(folder.path().string());
        EXPECT_EQ(config.captureUrl, c.url);
        EXPECT_EQ(config.apiKey, c.key);
        EXPECT_EQ(config.allowEmail, c.allowEmail);
        // Enabled means that address and key are both non-empty; allowEmail has no part in it.
        // "complete" gives true, "wrong types" gives false.
        EXPECT_EQ(config.isEnabled(), *c.url != 0 && *c.key != 0);
    }
}

TEST(Config, EnvironmentOverridesTheFile)
{
    TestSupport::TempFolder folder;
    std::ofstream(folder.path() / "config.json")
        << R"({"analytics": {"captureUrl": "https://a.test/", "apiKey": "file-key"}})";
    {
        // Each setting is overridden by itself: the address comes from the environment while the
        // key still comes from the file.
        ScopedEnv url("PLUME_ANALYTICS_URL", "https://127.0.0.1:9/");
        ScopedEnv key("PLUME_ANALYTICS_KEY", nullptr);
        auto config = Analytics::loadConfig(folder.path().string());
        EXPECT_EQ(config.captureUrl, "https://127.0.0.1:9/");
        EXPECT_EQ(config.apiKey, "file-key");
    }
    {
        ScopedEnv url("PLUME_ANALYTICS_URL", nullptr);
        // An empty variable counts as set, unlike a null one, so it must hide "file-key" rather
        // than fall back to it.
        ScopedEnv key("PLUME_ANALYTICS_KEY", "");
        EXPECT_FALSE(Analytics::loadConfig(folder.path().string()).isEnabled())
            << "an empty key turns it off";
    }
}

TEST(Config, LivesInTheInstallFolder)
{
    TestSupport::TempFolder home;
    // Points the lookup without an argument at the temporary folder instead of the user's real
    // data folder.
    ScopedEnv xdg("XDG_DATA_HOME", home.path().c_str());
    ScopedEnv url("PLUME_ANALYTICS_URL", nullptr);
    ScopedEnv key("PLUME_ANALYTICS_KEY", nullptr);
    auto install = home.path() / "Fenwright" / "Plume Darur";
    // An ofstream creates no folders; without this the write would fail silently and the address
    // would come back empty.
    std::filesystem::create_directories(install);
    std::ofstream(install / "config.json") << R"({"analytics": {"captureUrl": "https://b/", "apiKey": "k"}})";
    EXPECT_EQ(Analytics::loadConfig().captureUrl, "https://b/");
}
