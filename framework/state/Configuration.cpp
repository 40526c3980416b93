#include "framework/state/Configuration.h"

#include "framework/shell/SystemAlerts.h"
#include "framework/state/JsonText.h"
#include "framework/threads/Executionner.h"
#include "platform/os/MessageBox.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace Vuvazi
{
Configuration::Configuration(const std::string& filePath) : path(filePath)
{
    JsonObject::loadFromFile(path);
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object_type, false);
    writtenText = toJsonText(value);
    auto* registry = Executionner<ConfigurationRegistry>::getInstance();
    if (registry->lookup(path) == nullptr)
    {
        std::string key = path;
        registry->registerName(key, this);
    }
}

Configuration::~Configuration()
{
    // Only settings changed since they were read or last written go back to the file: the file
    // as the user left it (edited meanwhile, or one that could not be read) is not replaced by
    // the same settings, or by none.
    if (toJsonText(value) != writtenText) save();
    if (auto* registry = Executionner<ConfigurationRegistry>::getInstanceIfExists())
        if (registry->lookup(path) == this) registry->unregisterName(path);
}

void Configuration::save()
{
    if (path.empty()) return;
    if (JsonObject::saveToFile(path))
    {
        writtenText = toJsonText(value);
        return;
    }
    showAlertForStrings(Platform::MessageBoxTitle::engine, "Unable to save configuration " + path + "!", 0,
                        false);
}

std::string Configuration::getString(const std::string& key, const std::string& defaultValue) const
{
    const auto& members = value.get<picojson::object>();
    const auto found = members.find(key);
    return found != members.end() && found->second.is<std::string>() ? found->second.get<std::string>()
                                                                     : defaultValue;
}

void Configuration::setString(const std::string& key, const std::string& text)
{
    value.get<picojson::object>()[key] = picojson::value(text);
}

bool Configuration::holdsString(const std::string& key, const std::string& text) const
{
    const auto& members = value.get<picojson::object>();
    const auto found = members.find(key);
    return found != members.end() && found->second.is<std::string>() &&
           found->second.get<std::string>() == text;
}

bool Configuration::readFromJson(picojson::value& in)
{
    // The settings stay an object whatever the caller hands over.
    if (!in.is<picojson::object>()) return false;
    value = in;
    return true;
}

ConfigurationRegistry::~ConfigurationRegistry()
{
    std::vector<Configuration*> owned;
    for (auto& [key, configuration] : names)
        owned.push_back(configuration);
    names.clear();
    for (Configuration* configuration : owned)
        delete configuration;
}

Configuration* ConfigurationRegistry::getConfiguration(const std::string& folder)
{
    // No folder would put the file at the root of the file system.
    if (folder.empty()) return nullptr;
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += "config.json";
    try
    {
        auto* registry = Executionner<ConfigurationRegistry>::getInstance();
        if (Configuration* existing = registry->lookup(path)) return existing;
        std::error_code error;
        if (!std::filesystem::exists(path, error))
        {
            if (std::FILE* file = std::fopen(path.c_str(), "w"))
            {
                std::fputs("{}", file);
                std::fclose(file);
            }
        }
        return new Configuration(path);
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace Vuvazi
