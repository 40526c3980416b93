#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace Analytics
{
/** A random (version 4) UUID: 36 lower-case hexadecimal characters, dashed 8-4-4-4-12. */
juce::String makeOpaqueId();

namespace PostHog
{
/** Who the events are about: an opaque id made on the spot and, once identified, a user id
    and an e-mail address. Safe to read on one thread while another changes it. */
class UserIdentity
{
public:
    struct Texts
    {
        juce::String opaqueId;
        juce::String userId;
        juce::String email;
    };

    UserIdentity() = default;
    virtual ~UserIdentity() = default;
    UserIdentity(const UserIdentity&) = delete;
    UserIdentity& operator=(const UserIdentity&) = delete;

    /** Stores the identity where its owner keeps it; nothing in this class. */
    virtual void save() {}

    /** A new opaque id, no user id or e-mail, then save. */
    void reset();

    /** Sets the user id and e-mail (without saving). */
    void setUser(const juce::String& userId, const juce::String& email);

    Texts getTexts() const;
    juce::String getOpaqueId() const { return getTexts().opaqueId; }
    juce::String getUserId() const { return getTexts().userId; }
    juce::String getEmail() const { return getTexts().email; }

protected:
    void setOpaqueId(const juce::String& opaqueId);

private:
    mutable std::mutex lock;
    Texts texts;
};

/** The identity kept in a property set under "AnalyticsSettings.PostHog.*" keys. The set is
    not owned and must outlive the storage. */
class UserIdentityStorage : public UserIdentity
{
public:
    explicit UserIdentityStorage(juce::PropertySet& settings);

    /** Writes the three texts to their keys. */
    void save() override;

    static constexpr const char* opaqueIdKey = "AnalyticsSettings.PostHog.opaqueId";
    static constexpr const char* userIdKey = "AnalyticsSettings.PostHog.userId";
    static constexpr const char* userEmailKey = "AnalyticsSettings.PostHog.userEmail";

private:
    juce::PropertySet& settings;
};
} // namespace PostHog
} // namespace Analytics
