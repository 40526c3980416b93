#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CFontDesc.h"
#include "platform/gui/GuiTypes.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/NamedObject.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace Vuvazi
{
/** Skin reads under a name known at run time: property P of the name C is the key C.P, with
    C.template naming a class whose P is read when C.P is missing. A panel item reads its looks
    under its own class name; before it is initialised that name is its item name. */
class Named
{
public:
    /** Per-name skin records, kept for the life of the skin store. A record is found by its key
        and its type together, so records of different types under one key live side by side and
        no record is ever replaced while an item may still use it. */
    class Registry
    {
    public:
        /** The record of type Record under key, made by make() on first request. */
        template <typename Record, typename Make> static Record& get(const std::string& key, Make&& make)
        {
            auto& entries = instance().entries;
            const auto id = std::make_pair(key, std::type_index(typeid(Record)));
            auto it = entries.find(id);
            if (it == entries.end()) it = entries.emplace(id, std::unique_ptr<SkinRecord>(make())).first;
            return static_cast<Record&>(*it->second);
        }
        /** How many records are held (tests). */
        static std::size_t size() { return instance().entries.size(); }

    private:
        struct Store : SkinRecord
        {
            std::map<std::pair<std::string, std::type_index>, std::unique_ptr<SkinRecord>> entries;
        };
        /** The records live inside the skin store, so a store cleared for a new skin drops them. */
        static Store& instance();
    };

    explicit Named(std::string name) : name(std::move(name)) {}
    virtual ~Named() = default;

    const std::string& getName() const { return name; }
    void setName(std::string value) { name = std::move(value); }

    // Plain readers: name.key with the template fallback and the caller's default.
    int getIntProperty(std::string_view key, int fallback) const;
    bool getBoolProperty(std::string_view key, bool fallback) const;
    float getFloatProperty(std::string_view key, float fallback) const;
    Platform::CPoint getPointProperty(std::string_view key, Platform::CPoint fallback = {}) const;
    Platform::CColor getColorProperty(std::string_view key,
                                      Platform::CColor fallback = SkinValues::missingColour) const;
    Platform::CBitmap* getBitmapProperty(std::string_view key, Platform::CBitmap* fallback = nullptr) const;
    std::string getStringProperty(std::string_view key, const std::string& fallback = {}) const;
    Platform::CFontDesc getFontProperty(std::string_view key) const;
    Platform::CFontDesc getFontProperty(std::string_view key, const Platform::CFontDesc& fallback) const;
    Platform::CHoriTxtAlign getAlignProperty(std::string_view key, Platform::CHoriTxtAlign fallback) const;
    /** name.key.position and name.key.size. */
    Platform::CRect getRectProperty(std::string_view key, const Platform::CRect& fallback) const;
    /** The item's own frame: name.position and name.size, (0, 0, 1, 1) when the skin gives none. */
    Platform::CRect getOwnRect(const Platform::CRect& fallback = {0.0, 0.0, 1.0, 1.0}) const;

    // Variant readers with a caller's default: "default" reads name.key, any other variant only
    // name.key.variant, both with that default.
    int getVariantIntProperty(std::string_view key, int fallback, const char* variant) const;
    bool getVariantBoolProperty(std::string_view key, bool fallback, const char* variant) const;
    float getVariantFloatProperty(std::string_view key, float fallback, const char* variant) const;
    Platform::CBitmap* getVariantBitmapProperty(std::string_view key, Platform::CBitmap* fallback,
                                                const char* variant) const;
    Platform::CBitmap* getVariantBitmapOrNone(std::string_view key, const char* variant) const;
    Platform::CHoriTxtAlign getVariantAlignProperty(std::string_view key, Platform::CHoriTxtAlign fallback,
                                                    const char* variant) const;
    Platform::CRect getVariantRectProperty(std::string_view key, const Platform::CRect& fallback,
                                           const char* variant) const;
    std::string getVariantTextProperty(std::string_view key, const std::string& fallback,
                                       const char* variant) const;
    Platform::CColor getVariantColorProperty(std::string_view key, Platform::CColor fallback,
                                             const char* variant) const;
    Platform::CPoint getVariantPointProperty(std::string_view key, Platform::CPoint fallback,
                                             const char* variant) const;

    // Variant readers without a caller's default: name.key with the base default first, then,
    // for another variant, name.key.variant with that value as default.
    Platform::CColor getVariantColorProperty(std::string_view key, const char* variant) const;
    Platform::CPoint getVariantPointProperty(std::string_view key, const char* variant) const;
    std::string getVariantStringProperty(std::string_view key, const char* variant) const;
    Platform::CFontDesc getVariantFontProperty(std::string_view key, const char* variant) const;

    /** key, or key.variant for a variant other than "default". */
    static std::string variantKey(std::string_view key, const char* variant);

private:
    std::string name;
};
} // namespace Vuvazi
