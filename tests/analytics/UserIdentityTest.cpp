// plume-sanitize: address
#include "analytics/UserIdentity.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace
{
using Analytics::PostHog::UserIdentityStorage;

// Checks the random ids and how UserIdentityStorage keeps an opaque id, a user id and an email in
// a juce::PropertySet. Each storage test prepares the settings, builds the storage on them and
// compares its getters with what the settings hold. What matters is when the settings are written:
// at once if the id key is missing, only on save if it is there but empty, and at once on reset.
// This helper accepts lower-case hex digits only, with 4 as the version digit and 8, 9, a or b at
// the start of the fourth group.
bool isVersion4Uuid(const juce::String& text)
{
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text.toStdString(), pattern);
}
} // namespace

TEST(UserIdentity, OpaqueIdsAreDistinctVersion4Uuids)
{
    std::set<juce::String> seen;
    for (int i = 0; i < 200; ++i)
    {
        auto id = Analytics::makeOpaqueId();
        ASSERT_TRUE(isVersion4Uuid(id)) << id;
        seen.insert(id);
    }
    // A set drops duplicates, so 200 entries mean that no id came twice.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UserIdentity, EmptySettingsGetAFreshIdWrittenAtOnce)
{
    juce::PropertySet settings;
    UserIdentityStorage identity(settings);

    EXPECT_TRUE(isVersion4Uuid(identity.getOpaqueId()));
    EXPECT_EQ(settings.getValue(UserIdentityStorage::opaqueIdKey), identity.getOpaqueId());
    EXPECT_TRUE(identity.getUserId().isEmpty());
    EXPECT_TRUE(identity.getEmail().isEmpty());
    // Only the id is written at the start; the user id key stays absent until something stores it.
    EXPECT_FALSE(settings.containsKey(UserIdentityStorage::userIdKey));
}

TEST(UserIdentity, EmptyStoredIdIsReplacedInMemoryOnlyUntilSaved)
{
    juce::PropertySet settings;
    // The key exists with an empty value, which is treated differently from a missing key.
    settings.setValue(UserIdentityStorage::opaqueIdKey, juce::String());
    UserIdentityStorage identity(settings);

    EXPECT_TRUE(isVersion4Uuid(identity.getOpaqueId()));
    EXPECT_TRUE(settings.containsKey(UserIdentityStorage::opaqueIdKey));
    EXPECT_EQ(settings.getValue(UserIdentityStorage::opaqueIdKey), "");

    identity.save();
    EXPECT_EQ(settings.getValue(UserIdentityStorage::opaqueIdKey), identity.getOpaqueId());
}

TEST(UserIdentity, StoredTextsAreKept)
{
    juce::PropertySet settings;
    // This is no UUID, yet it is kept: a stored id is not checked for its form.
    settings.setValue(UserIdentityStorage::opaqueIdKey, "stored-id");
    settings.setValue(UserIdentityStorage::userIdKey, "user-7");
    settings.setValue(UserIdentityStorage::userEmailKey, "someone@example.org");
    UserIdentityStorage identity(settings);

    EXPECT_EQ(identity.getOpaqueId(), "stored-id");
    EXPECT_EQ(identity.getUserId(), "user-7");
    EXPECT_EQ(identity.getEmail(), "someone@example.org");
    EXPECT_EQ(settings.getValue(UserIdentityStorage::opaqueIdKey), "stored-id");
}

TEST(UserIdentity, ResetMakesANewIdAndWritesAllThreeKeys)
{
    juce::PropertySet settings;
    settings.setValue(UserIdentityStorage::opaqueIdKey, "stored-id");
    settings.setValue(UserIdentityStorage::userIdKey, "user-7");
    settings.setValue(UserIdentityStorage::userEmailKey, "someone@example.org");
    UserIdentityStorage identity(settings);

    identity.reset();

    EXPECT_TRUE(isVersion4Uuid(identity.getOpaqueId()));
    EXPECT_EQ(settings.getValue(UserIdentityStorage::opaqueIdKey), identity.getOpaqueId());
    // getValue returns an empty text for a missing key as well, so the keys must be shown to exist
    // before their empty values mean anything.
    ASSERT_TRUE(settings.containsKey(UserIdentityStorage::userIdKey));
    ASSERT_TRUE(settings.containsKey(UserIdentityStorage::userEmailKey));
    EXPECT_EQ(settings.getValue(UserIdentityStorage::userIdKey), "");
    EXPECT_EQ(settings.getValue(UserIdentityStorage::userEmailKey), "");
}
