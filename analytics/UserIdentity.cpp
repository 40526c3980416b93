/*
 * Makes random ids and holds the identity behind the analytics events, with a mutex around the
 * texts so that threads can share them. The storage class loads the texts from its property set
 * when built and writes them back in save. reset saves by itself, while setUser leaves that to its
 * caller.
 */
#include "analytics/UserIdentity.h"

#include <array>
#include <random>

namespace Analytics
{
juce::String makeOpaqueId()
{
    // The OS entropy source, so two instances created in the same instant never share an id.
    std::random_device entropy;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4)
    {
        // Each draw fills four bytes, lowest first, so four draws make the 16 bytes.
        auto word = entropy();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    // Sets the UUID version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
    // becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return juce::String(text);
}

namespace PostHog
{
void UserIdentity::reset()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        texts = {makeOpaqueId(), {}, {}};
    }
    // Must run after the lock is released: the storage's save locks the same non-recursive mutex
    // through getTexts.
    save();
}

void UserIdentity::setUser(const juce::String& userId, const juce::String& email)
{
    std::lock_guard<std::mutex> guard(lock);
    texts.userId = userId;
    texts.email = email;
}

UserIdentity::Texts UserIdentity::getTexts() const
{
    std::lock_guard<std::mutex> guard(lock);
    // One copy under one lock, so the three texts belong together; separate getter calls may
    // straddle a change.
    return texts;
}

void UserIdentity::setOpaqueId(const juce::String& opaqueId)
{
    std::lock_guard<std::mutex> guard(lock);
    texts.opaqueId = opaqueId;
}

UserIdentityStorage::UserIdentityStorage(juce::PropertySet& settingsToUse) : settings(settingsToUse)
{
    if (settings.containsKey(opaqueIdKey))
    {
        auto stored = settings.getValue(opaqueIdKey);
        // An empty stored id gets a fresh one in memory; the key keeps its text until the next save.
        setOpaqueId(stored.isNotEmpty() ? stored : makeOpaqueId());
    }
    else
    {
        auto fresh = makeOpaqueId();
        setOpaqueId(fresh);
        // Written at once, so the next storage on the same set finds this id even if save is never
        // called.
        settings.setValue(opaqueIdKey, fresh);
    }
    setUser(settings.getValue(userIdKey), settings.getValue(userEmailKey));
}

void UserIdentityStorage::save()
{
    auto current = getTexts();
    settings.setValue(opaqueIdKey, current.opaqueId);
    settings.setValue(userIdKey, current.userId);
    settings.setValue(userEmailKey, current.email);
}
} // namespace PostHog
} // namespace Analytics
