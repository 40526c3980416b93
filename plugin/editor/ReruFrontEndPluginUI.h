#pragma once

#include "framework/PicoEvents.h"
#include "ui/editor/CustomPluginUI.h"

#include <map>
#include <string>
#include <utility>

namespace Reru
{
class EngineVst;
class FileSystem;

/** A custom UI root that hands files and folders dropped from outside to a panel item. */
class SampleDropTarget : public Vuvazi::CustomPluginUI
{
public:
    using Vuvazi::CustomPluginUI::CustomPluginUI;
    PLUME_GUI_CLASS(SampleDropTarget, CustomPluginUI)

    virtual void dropFolder(const char* path, const Platform::CPoint& where) = 0;
    virtual void dropFile(const char* path, const Platform::CPoint& where) = 0;
    virtual void dropWavFile(const char* path, const Platform::CPoint& where) = 0;
    virtual void dropFlacFile(const char* path, const Platform::CPoint& where) = 0;
};

/** The product's editor root: runs the content's UI scripts and the main call in the engine's
    script context, binds controls by parameter number or name from the project's parameter
    definitions, follows the engine's parameter and preset events, hands dropped files to the item
    under the drop, tells the scripts when the editor closes and loads "ui" folders into the skin
    store through the content's file systems. Message thread only. */
class ReruFrontEndPluginUI : public SampleDropTarget, public picoevents::ScopedCallbacksHolder
{
public:
    /** The text that tells the scripts of a preset change. */
    static constexpr const char* presetChangedCall =
        "if (window && window.notifyEvent) window.notifyEvent('whenPresetChanged')";

    ReruFrontEndPluginUI(Platform::CControlListener* listener, EngineVst* engine, std::string mainCall);
    ~ReruFrontEndPluginUI() override;
    PLUME_GUI_CLASS(ReruFrontEndPluginUI, SampleDropTarget)

    int getParameterTag(const picojson::value& description) override;
    float getParameterDefaultValue(int tag) override;
    int getNumParameters() override;
    void buildFromDescription(const std::string& name, const picojson::value& description) override;

    bool notifyAttached(Platform::CView* parent) override;
    bool notifyRemoved(Platform::CView* parent) override;
    /** An item dragged inside the UI and dropped on it. */
    using SampleDropTarget::onItemDropped;
    /** Files and folders of the package go to the item under where, in order; an empty package
        is refused. */
    bool onItemDropped(Platform::IDataPackage* package, const Platform::CPoint& where);
    /** Drops from outside are file drops; the UI's own item drags keep the base's handling. */
    bool onDrop(Platform::IDataPackage* drag, const Platform::CPoint& where) override;

    void dropFolder(const char* path, const Platform::CPoint& where) override;
    void dropFile(const char* path, const Platform::CPoint& where) override;
    void dropWavFile(const char* path, const Platform::CPoint& where) override;
    void dropFlacFile(const char* path, const Platform::CPoint& where) override;

    /** Merges folder of fs into the skin store: its ".properties" files (but "pc"), the ".png"
        files they name, and the ".ttf" fonts of its "fonts" folder. */
    void loadFromFileSystem(FileSystem* fs, const std::string& folder);

    Vuvazi::CustomPanelItem* getDropTarget() const { return dropTarget; }
    EngineVst* getEngine() const { return engine; }

private:
    void dropPath(const std::string& path, const Platform::CPoint& where);
    void callDropTarget(const char* method, const char* path);
    bool isRegistered(const Vuvazi::CustomPanelItem* item) const;
    bool hasScriptSupport() const;
    bool hasWindowGlobal() const;
    void collectGarbage();
    /** What the editor's main() is called in its messages: the file that defines it. */
    std::string nameOfMainCall() const;
    /** A top-level panel of no usable size (none, zero, negative or not finite) takes the
        description's editor size, and the skin file that gave it is named. */
    void holdTopPanelSizes();

    EngineVst* engine;
    Vuvazi::CustomPanelItem* dropTarget = nullptr;
    std::string mainCall;
    /** Where each ".size" key of the skin was read: its file and its text. */
    std::map<std::string, std::pair<std::string, std::string>> skinSizeSources;
};
} // namespace Reru
