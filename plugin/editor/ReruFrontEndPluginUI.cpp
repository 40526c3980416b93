/*
 * Builds the product UI from skin files and scripts, keeps its controls in step with the engine
 * and passes dropped files to panel scripts. loadFromFileSystem has to run before
 * buildFromDescription: it fills the shared skin and skinSizeSources, which holdTopPanelSizes
 * consults once the main call has run. After that, engine events update the controls. A drop goes
 * from onDrop through onItemDropped and dropPath to a script method of the item remembered in
 * dropTarget.
 */
#include "plugin/editor/ReruFrontEndPluginUI.h"

#include "content/FileSystem.h"
#include "content/ParametersDefinition.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/PluginDescription.h"
#include "platform/os/MessageBox.h"
#include "platform/script/GuardedHeap.h"
#include "plugin/EngineVst.h"
#include "ui/editor/Named.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"

#include <duktape.h>
#include <picojson.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace Reru
{
using namespace Platform;

namespace
{
/** The extension of the final name, with its dot; empty without one. */
std::string extensionOf(const std::string& path)
{
    // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension, while
    // "ui/a.b.png" gives ".png". The case is kept, and callers compare it exactly.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

std::string stemOf(const std::string& name)
{
    // Only the last extension goes: "fonts/a.b.ttf" gives "a.b".
    const std::size_t slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

/** A file a skin names inside its own folder: no absolute path, no step up. */
bool staysInFolder(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    std::size_t start = 0;
    // Checks the name part by part, with both slashes as separators. Only a part that is exactly
    // ".." is refused: "a/../b.png" fails, "a..b/c.png" passes. A trailing slash leaves an empty
    // last part, which is why start may equal the size.
    while (start <= name.size())
    {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

std::vector<std::string> listFolder(FileSystem& fs, const std::string& folder)
{
    // The names are gathered first, so callers read files after the enumeration has ended, not
    // from inside its callback.
    std::vector<std::string> names;
    fs.enumerate([&names](const std::string& name) { names.push_back(name); }, folder, 0);
    return names;
}

std::string joined(const std::string& folder, const std::string& name)
{
    // An empty folder adds no slash, which would turn the name into an absolute path; "ui" and
    // "ui/" both give "ui/a.png" for "a.png".
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// 64 MiB, or 67,108,864 bytes.
constexpr std::size_t largestPicture = std::size_t(64) << 20;

/** The loader of one ".properties" file of a "ui" folder: the ".png" files its values name are
    read from the same file system and registered under the value text. */
class FileSystemBitmapFixupProperties : public Vuvazi::PropertiesLoader
{
public:
    void fixBitmaps(FileSystem& fs, const std::string& folder)
    {
        Vuvazi::GuiProperties& skin = Vuvazi::GuiProperties::get();
        for (const auto& [key, value] : entries())
        {
            if (extensionOf(value) != ".png" || !staysInFolder(value)) continue;
            // Never read (nor inflated) past the largest asset; the header decides the rest.
            const std::string bytes = fs.readWholeFile(joined(folder, value), true, largestPicture, nullptr);
            // No refusal text was asked for above, so a picture that yields no bytes is passed
            // over without a message.
            if (!bytes.empty()) skin.registerBitmap(value, bytes.data(), bytes.size());
        }
    }
};
} // namespace

ReruFrontEndPluginUI::ReruFrontEndPluginUI(CControlListener* listener, EngineVst* engine,
                                           std::string mainCall)
    : SampleDropTarget(listener, engine, engine ? &engine->getTimer() : nullptr), engine(engine),
      mainCall(std::move(mainCall))
{
    // Without an engine no event is connected, and the methods below check for null themselves.
    if (!engine) return;
    setScriptContext(engine->getContext());
    PluginEvents& hub = engine->getHub();
    hub.parameterChanged.connectScoped(*this,
                                       [this](int index, float value) { setControlsValue(index, value); });
    // The script hears of the new preset before the controls are refreshed, so they show the
    // values as the script left them.
    hub.presetChanged.connectScoped(*this,
                                    [this]
                                    {
                                        collectGarbage();
                                        // Without a "window" global (no script support) the text
                                        // could only fail; an error inside notifyEvent is reported.
                                        if (hasWindowGlobal()) this->engine->evaluate(presetChangedCall);
                                        refreshControls();
                                    });
}

ReruFrontEndPluginUI::~ReruFrontEndPluginUI() = default;

bool ReruFrontEndPluginUI::hasScriptSupport() const
{
    const Vuvazi::PluginDescription* description = engine ? engine->getPluginDescription() : nullptr;
    return description && description->hasJavascriptSupport();
}

bool ReruFrontEndPluginUI::hasWindowGlobal() const
{
    duk_context* context = engine ? engine->getContext() : nullptr;
    if (!context) return false;
    // The lookup pushes a value even when the global does not exist, so the pop is needed either
    // way. A "window" that was set to null still counts as defined.
    const bool defined = duk_get_global_string(context, "window") != 0;
    duk_pop(context);
    return defined;
}

void ReruFrontEndPluginUI::collectGarbage()
{
    if (duk_context* context = engine ? engine->getContext() : nullptr)
        dukglue::GuardedHeap::collectGarbage(context, "A finalizer run by the editor");
}

namespace
{
/** Whether a skin's "width,height" text gives two finite sizes above 0. */
bool isUsableSize(const std::string& text)
{
    // "640,480" passes; "640", "0,480" and "inf,480" fail. strtod stops at the first character it
    // cannot use, so "640px,480" passes too.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    const auto positive = [](const std::string& part)
    {
        char* end = nullptr;
        const double x = std::strtod(part.c_str(), &end);
        return end != part.c_str() && std::isfinite(x) && x > 0.0;
    };
    return positive(text.substr(0, comma)) && positive(text.substr(comma + 1));
}
} // namespace

std::string ReruFrontEndPluginUI::nameOfMainCall() const
{
    // A function knows the file it was defined in; the editor's "main" is named by it, as a
    // file run at a load is.
    duk_context* context = engine ? engine->getContext() : nullptr;
    std::string file;
    if (context)
    {
        // The chain of checks below can stop with one or two values pushed; going back to the
        // remembered top drops them whichever check failed. The file name is copied before that,
        // while its string is still on the stack.
        const duk_idx_t top = duk_get_top(context);
        if (duk_get_global_string(context, "main") && duk_is_function(context, -1) &&
            duk_get_prop_string(context, -1, "fileName") && duk_is_string(context, -1))
            file = duk_get_string(context, -1);
        duk_set_top(context, top);
    }
    return file.empty() ? std::string("The editor's main()") : "main() of " + file;
}

void ReruFrontEndPluginUI::holdTopPanelSizes()
{
    const Vuvazi::PluginDescription* description = engine ? engine->getPluginDescription() : nullptr;
    // Without a plug-in description the fallback size is 100 x 100.
    const double width = description ? description->getEditorWidth() : 100.0;
    const double height = description ? description->getEditorHeight() : 100.0;
    for (std::size_t i = 0; i < getNbViews(); ++i)
    {
        CView* view = getView(i);
        const CRect size = view->getViewSize();
        const double w = size.getWidth();
        const double h = size.getHeight();
        const auto* named = dynamic_cast<const Vuvazi::Named*>(view);
        const std::string name = named ? named->getName() : std::string();
        // A view without a name looks up ".size", which loadFromFileSystem never records, so it
        // counts as having no skin size.
        const auto source = skinSizeSources.find(name + ".size");
        // A size the skin gives but the store refuses leaves the panel at a size of its own
        // choosing, which shows nothing of it either.
        const bool skinSizeUsable = source == skinSizeSources.end() || isUsableSize(source->second.second);
        // A panel is left alone only when its own size is finite and above 0 and the skin's size
        // text, if there is one, is usable. With "0,300" as the skin size it is held even if the
        // view has a size of its own.
        if (std::isfinite(w) && std::isfinite(h) && w > 0.0 && h > 0.0 && skinSizeUsable) continue;
        // A panel of no size shows nothing at all: it takes the editor's size instead.
        const double left = std::isfinite(size.left) ? size.left : 0.0;
        const double top = std::isfinite(size.top) ? size.top : 0.0;
        // The position is kept where it is finite: a panel at 20,10 in an 800 x 600 editor becomes
        // 20,10,820,610.
        const CRect held{left, top, left + width, top + height};
        view->setViewSize(held, true);
        view->setMouseableArea(held);
        std::string where = "the skin gives it none";
        if (source != skinSizeSources.end())
            where = "\"" + source->second.second + "\" in " + source->second.first;
        if (engine)
        {
            Platform::MessageBoxRequest request;
            request.title = Platform::MessageBoxTitle::warning;
            request.text = "The panel \"" + name + "\" has no size it can be shown at (" + where +
                           "); it is shown at the editor's size, " + std::to_string(static_cast<int>(width)) +
                           " x " + std::to_string(static_cast<int>(height)) + ".";
            request.level = 1;
            engine->showContentAlert(std::move(request), "skin size " + name);
        }
    }
}

// Gives the host parameter index a control is bound to, or -1 for none, which the edit listener
// ignores. An integer is taken as the index without a range check; a name is looked up in the
// definitions. A number held as a double, such as 2.5, gives -1.
int ReruFrontEndPluginUI::getParameterTag(const picojson::value& description)
{
    if (!description.is<picojson::object>()) return -1;
    const picojson::object& object = description.get<picojson::object>();
    const auto found = object.find("parameter");
    if (found == object.end()) return -1;
    const picojson::value& parameter = found->second;
    if (parameter.is<std::int64_t>()) return static_cast<int>(parameter.get<std::int64_t>());
    if (parameter.is<std::string>())
    {
        ParametersDefinition* definition = engine ? engine->getParametersDefinition() : nullptr;
        if (!definition)
        {
            Vuvazi::showAlertForStrings("Error looking up parameter", parameter.get<std::string>(), 0, false);
            return -1;
        }
        // The definitions show "Error looking up parameter" for a name they do not hold.
        return definition->findParameterIndex(parameter.get<std::string>());
    }
    return -1;
}

float ReruFrontEndPluginUI::getParameterDefaultValue(int tag)
{
    // With 10 parameters the tags 0 to 9 are asked of the engine; others, including the -1 of an
    // unbound control, give 0.
    if (!engine || tag < 0 || tag >= getNumParameters()) return 0.0f;
    return engine->getHostParameterDefault(tag);
}

int ReruFrontEndPluginUI::getNumParameters()
{
    return engine ? engine->getNumHostParameters() : 0;
}

// The order matters: the folder scripts run first so that the main call can use what they define,
// and the main call comes before the panels are checked. Without script support neither runs, but
// the sizing and the base's build still do.
void ReruFrontEndPluginUI::buildFromDescription(const std::string& name, const picojson::value& description)
{
    ReruProject* project = engine ? engine->getProject() : nullptr;
    const bool scripts = hasScriptSupport();
    if (scripts && project)
        for (const auto& expansion : project->getExpansions())
            if (FileSystem* fs = expansion ? expansion->getFileSystem() : nullptr)
                engine->runAllScriptsInFolder(*fs, "ui/scripts/", -1);
    getLayout().setEnabled(false);
    if (scripts && engine)
        engine->evaluate(mainCall, nameOfMainCall(), DukglueContextOwner::Budget::callback);
    // Comes before sizeToFit, so that the fit works with the held sizes rather than with empty or
    // non-finite ones.
    holdTopPanelSizes();
    sizeToFit();
    CustomPluginUI::buildFromDescription(name, description);
}

bool ReruFrontEndPluginUI::notifyAttached(CView* parent)
{
    // An item remembered from an earlier drop may be gone by now.
    dropTarget = nullptr;
    refreshControls();
    return SampleDropTarget::notifyAttached(parent);
}

bool ReruFrontEndPluginUI::notifyRemoved(CView* parent)
{
    // Two hooks are called in turn: this view's own whenClosed, then the global function. Both run
    // before the garbage collection and before the base class hears of the removal.
    if (getJsContext()) callScript("whenClosed");
    // Content without a global whenClosed is closed quietly; an error inside one is reported.
    if (engine && hasScriptSupport()) engine->evaluate("if (typeof whenClosed === 'function') whenClosed();");
    collectGarbage();
    return SampleDropTarget::notifyRemoved(parent);
}

bool ReruFrontEndPluginUI::onDrop(IDataPackage* drag, const CPoint& where)
{
    // The UI's own drag package goes to the base class; what comes from elsewhere is offered to
    // the panel item under the pointer.
    if (drag == &getDragPackage()) return SampleDropTarget::onDrop(drag, where);
    return onItemDropped(drag, where);
}

bool ReruFrontEndPluginUI::isRegistered(const Vuvazi::CustomPanelItem* item) const
{
    // Compares addresses only and never follows item, so it can be asked about an item a script
    // has already deleted.
    for (const auto& entry : getItems())
        if (entry.second == item) return true;
    return false;
}

bool ReruFrontEndPluginUI::onItemDropped(IDataPackage* package, const CPoint& where)
{
    CView* view = getViewAt(where, true, true);
    // Found once and used for the whole package. It is null when the view there is not a panel
    // item; the paths are then walked without a script call, and the drop still counts as handled.
    dropTarget = dynamic_cast<Vuvazi::CustomPanelItem*>(view);
    if (!package || package->getCount() == 0) return false;
    for (std::uint32_t index = 0; index < package->getCount(); ++index)
    {
        const void* bytes = nullptr;
        IDataPackage::Type type = IDataPackage::kError;
        const std::uint32_t size = package->getData(index, bytes, type);
        if (type != IDataPackage::kFilePath || !bytes) continue;
        // The string is built from the reported size, so the bytes need no terminating zero. The
        // call can run a script that deletes dropTarget, hence the check after it.
        dropPath(std::string(static_cast<const char*>(bytes), size), where);
        // A script that removed its own item ends the drop: the rest has nowhere to go.
        if (dropTarget && !isRegistered(dropTarget))
        {
            dropTarget = nullptr;
            break;
        }
    }
    return true;
}

void ReruFrontEndPluginUI::dropPath(const std::string& path, const CPoint& where)
{
    std::error_code error;
    // Tested before the extension, so a folder named "kit.wav" is dropped as a folder. With the
    // error code, a path that cannot be examined does not throw but counts as no folder.
    if (std::filesystem::is_directory(path, error))
    {
        dropFolder(path.c_str(), where);
        return;
    }
    const std::string extension = extensionOf(path);
    if (extension == ".wav" || extension == ".WAV")
        dropWavFile(path.c_str(), where);
    else if (extension == ".flac" || extension == ".FLAC")
        dropFlacFile(path.c_str(), where);
    else
        dropFile(path.c_str(), where);
}

void ReruFrontEndPluginUI::callDropTarget(const char* method, const char* path)
{
    // The drop is ignored where no item was hit or the item has no script context.
    if (!dropTarget || !dropTarget->getJsContext()) return;
    dropTarget->callScript(method, std::string(path));
}

void ReruFrontEndPluginUI::dropFolder(const char* path, const CPoint& where)
{
    callDropTarget("whenDropFolder", path);
}

void ReruFrontEndPluginUI::dropFile(const char* path, const CPoint& where)
{
    callDropTarget("whenDropFile", path);
}

void ReruFrontEndPluginUI::dropWavFile(const char* path, const CPoint& where)
{
    callDropTarget("whenDropSampleFile", path);
}

void ReruFrontEndPluginUI::dropFlacFile(const char* path, const CPoint& where)
{
    // Shares its script method with WAV files, so a script that must tell the two apart has to
    // look at the path.
    callDropTarget("whenDropSampleFile", path);
}

void ReruFrontEndPluginUI::loadFromFileSystem(FileSystem* fs, const std::string& folder)
{
    // Done before the null check, so it happens even when there is no file system to read.
    attachOwner(this);
    if (!fs) return;
    Vuvazi::GuiProperties& skin = Vuvazi::GuiProperties::get();
    std::vector<std::string> refusals;
    for (const std::string& name : listFolder(*fs, folder))
    {
        if (extensionOf(name) != ".properties") continue;
        if (!acceptsPropertiesFile(stemOf(name))) continue;
        // A new loader for each file keeps its entries and refusals apart from those of the files
        // before it.
        FileSystemBitmapFixupProperties loader;
        std::string refusal;
        const std::string text =
            fs->readWholeFile(joined(folder, name), true, Vuvazi::PropertiesLoader::maxFileSize, &refusal);
        // A refused file is skipped whole and noted; the remaining files are still read.
        if (!refusal.empty())
        {
            refusals.push_back(joined(folder, name) + " was not read: " + refusal);
            continue;
        }
        loader.load(text);
        // Remembers which file gave a size and its text, for the warning in holdTopPanelSizes.
        // "pad.size" is kept, a bare ".size" is not; when two files give the same key, the later
        // one replaces the earlier.
        for (const auto& [key, value] : loader.entries())
            if (key.size() > 5 && key.compare(key.size() - 5, 5, ".size") == 0)
                skinSizeSources[key] = {joined(folder, name), value};
        for (const std::string& what : loader.refusals())
            refusals.push_back(joined(folder, name) + ": " + what);
        // The pictures are registered before the entries that name them are merged into the skin.
        loader.fixBitmaps(*fs, folder);
        skin.mergeLoader(loader);
    }
    // These come from the shared skin after all files are merged, so they can be traced to the
    // folder but not to a single file.
    for (std::string& what : skin.takeRefusals())
        refusals.push_back(folder + ": " + what);
    // What the skin could not take is said once for the folder; the rest of the skin is used.
    if (!refusals.empty() && engine != nullptr)
    {
        std::string text = "The skin was loaded without what it could not hold: ";
        for (std::size_t i = 0; i < refusals.size(); ++i)
            text += (i > 0 ? "; " : "") + refusals[i];
        Platform::MessageBoxRequest request;
        request.title = Platform::MessageBoxTitle::warning;
        request.text = std::move(text);
        request.level = 1;
        engine->showContentAlert(std::move(request), "skin " + folder);
    }
    const std::string fonts = joined(folder, "fonts");
    for (const std::string& name : listFolder(*fs, fonts))
    {
        if (extensionOf(name) != ".ttf") continue;
        // A font is registered under its file name without the extension: "fonts/Title.ttf"
        // becomes "Title". A file that gives no bytes is left out.
        const std::string bytes = fs->load(joined(fonts, name));
        if (!bytes.empty()) skin.registerFont(stemOf(name), bytes.data(), bytes.size());
    }
}
} // namespace Reru
