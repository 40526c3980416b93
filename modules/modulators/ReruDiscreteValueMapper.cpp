/*
 * Maps an input onto a list of numbers written as JSON text. The settings parse that text into a
 * separate list and swap it in through an atomic pointer, while voices read the current list each
 * time their output is asked for. Readers count themselves in and out, which lets publish free the
 * replaced list. Since map looks only at the published list, a change to nsteps, mapping or
 * interpolate has no effect on the sound until parseMapping runs.
 */
#include "modules/modulators/ReruDiscreteValueMapper.h"

#include "engine/modules/InternalPluginRack.h"
#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Reru
{
namespace
{
constexpr const char* defaultMapping = "[ 1, 2, 3, 4 ]";
} // namespace

ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings::ReruDiscreteValueMapperSettings()
{
    // Publishes a first list at once, because values() dereferences the pointer without a null
    // test.
    parseMapping(true);
}

ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings::~ReruDiscreteValueMapperSettings()
{
    // Does not wait for readers, so no voice may still be inside map when the settings are
    // destroyed.
    delete published.exchange(nullptr);
}

void ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings::resetToDefaults()
{
    nsteps = 4;
    mapping = defaultMapping;
    interpolate = false;
    parseMapping(true);
}

void ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["nsteps"] = picojson::value(nsteps);
    object["mapping"] = picojson::value(mapping);
    object["interpolate"] = picojson::value(interpolate);
}

bool ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings::readFromJson(picojson::value& value)
{
    // The fields are set here and not through resetToDefaults, which would publish the default
    // list ahead of the loaded one.
    nsteps = 4;
    mapping = defaultMapping;
    interpolate = false;
    if (value.is<picojson::object>())
    {
        const auto& object = value.get<picojson::object>();
        const auto steps = object.find("nsteps");
        if (steps != object.end() && steps->second.is<std::int64_t>())
            nsteps = steps->second.get<std::int64_t>();
        const auto text = object.find("mapping");
        if (text != object.end() && text->second.is<std::string>()) mapping = text->second.get<std::string>();
        const auto flag = object.find("interpolate");
        if (flag != object.end() && flag->second.is<bool>()) interpolate = flag->second.get<bool>();
    }
    parseMapping(true);
    return true;
}

std::string ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings::parseMapping(bool)
{
    auto list = std::make_unique<MappedValues>();
    picojson::value parsed;
    // picojson returns an empty string on success, so error doubles as the state of the whole
    // parse.
    std::string error = picojson::parse(parsed, mapping);
    // A step count of 0 would divide by zero: read it as 4, as the fallback does.
    const std::int64_t divisor = nsteps != 0 ? nsteps : 4;
    if (error.empty())
    {
        if (!parsed.is<picojson::array>())
            error = "Not an array";
        else if (parsed.get<picojson::array>().size() < 2)
            error = "Array needs more elements";
        else
            for (const picojson::value& element : parsed.get<picojson::array>())
            {
                // One element that is not an integer, such as 1.5, rejects the whole list. With 4
                // steps, the entries 1, 2, 3, 4 become 0.25, 0.5, 0.75 and 1.
                if (!element.is<std::int64_t>())
                {
                    error = "Value is not int";
                    break;
                }
                list->values.push_back(static_cast<float>(element.get<std::int64_t>()) /
                                       static_cast<float>(divisor));
            }
    }
    if (!error.empty())
    {
        // Nothing is shown (every caller is quiet): the default list plays instead.
        interpolate = false;
        if (nsteps == 0) nsteps = 4;
        mapping = defaultMapping;
        // Drops the entries stored before the bad element was met. The default list still uses a
        // nonzero step count as given: 8 steps yield 0.125 to 0.5.
        list->values.clear();
        for (int k = 1; k <= 4; ++k)
            list->values.push_back(static_cast<float>(k) / static_cast<float>(nsteps));
    }
    else if (nsteps == 0)
    {
        // Writes back the divisor that was used, so the saved step count agrees with the list.
        nsteps = 4;
    }
    list->interpolate = interpolate;
    // Ownership passes to the published pointer here; until then the unique_ptr frees the list if
    // something throws.
    publish(list.release());
    return error;
}

void ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings::publish(MappedValues* list)
{
    // The exchange must come before the wait: readers arriving later then find the new list, and
    // only earlier ones can still hold the old.
    MappedValues* old = published.exchange(list);
    // A reader that took the old list before the exchange has finished with it once none is left.
    Vuvazi::waitForNoReaders(readers);
    delete old;
}

float ReruDiscreteValueMapper::ReruDiscreteValueMapperSettings::map(float x) const
{
    // Must be counted before the pointer is loaded, or publish could see no readers and free the
    // list in between.
    Vuvazi::ScopedReader reader(readers);
    const MappedValues* list = published.load();
    if (list == nullptr || list->values.size() < 2) return 0.0f;
    const std::vector<float>& v = list->values;
    const auto n = static_cast<std::int64_t>(v.size()) - 1;
    if (std::isnan(x)) x = 0.0f;
    // Scales x to a position in the list. For 0.25, 0.5, 0.75, 1 and x = 0.5, s is 1.5: the
    // nearest entry is 0.75, the interpolated value 0.625.
    const float s = x * static_cast<float>(n);
    if (!list->interpolate)
    {
        const auto k = static_cast<std::int64_t>(std::trunc(s + 0.5f));
        return v[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, n))];
    }
    const auto i = static_cast<std::int64_t>(std::trunc(s));
    // The last entry has no right neighbour to interpolate towards.
    if (i >= n) return v[static_cast<std::size_t>(n)];
    if (i < 0) return v[0];
    return v[static_cast<std::size_t>(i)] +
           (v[static_cast<std::size_t>(i) + 1] - v[static_cast<std::size_t>(i)]) *
               (s - static_cast<float>(i));
}

float ReruDiscreteValueMapper::Voice::getOutput(std::int32_t)
{
    const float x =
        modulations.size() > static_cast<std::size_t>(valueParameter) ? modulations[valueParameter] : 0.0f;
    // Mapping happens on each read and not in computeOutput, so a newly published list counts from
    // the next read.
    return static_cast<ReruDiscreteValueMapper*>(module)->mapperSettings.map(x);
}

ReruDiscreteValueMapper::ReruDiscreteValueMapper(ReruInstrument* owner, const std::string& uid)
    : ReruModulator(owner, uid)
{
    settings = &mapperSettings;
}

ReruDiscreteValueMapper::~ReruDiscreteValueMapper()
{
    // The base must not keep a pointer to a member that is destroyed before the base destructor
    // runs.
    settings = nullptr;
}

std::string ReruDiscreteValueMapper::getParameterName(std::int32_t index)
{
    if (index == valueParameter) return "Value";
    return ReruModulator::getParameterName(index);
}

float ReruDiscreteValueMapper::getParameterDefault(std::int32_t index)
{
    if (index == valueParameter) return 0.0f;
    return ReruModulator::getParameterDefault(index);
}

Vuvazi::IVoiceManager* ReruDiscreteValueMapper::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruDiscreteValueMapper::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // The lookup runs once; if it finds nothing, later calls keep returning the empty info.
    static const ReruPluginInfo* info = findModuleTypeInfo("nValueMapper");
    return info != nullptr ? *info : none;
}
} // namespace Reru
