#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

class AudioEffect;

/** The editor of a VST2 plug-in: the host asks for its size, opens it in a parent window it
    owns, gives it idle time and closes it. */
class AEffEditor
{
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect) {}
    virtual ~AEffEditor() = default;
    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    /** Points *rect at the editor's size; false when the editor has none to give. */
    virtual bool getRect(ERect** rect);
    /** Opens the editor inside the host's window; the window is kept as systemWindow. */
    virtual bool open(void* parent);
    /** Closes the editor; systemWindow is cleared. */
    virtual void close();
    /** Periodic time from the host while the editor exists. */
    virtual void idle() {}
    /** A mouse-wheel turn; true when the editor used it. */
    virtual bool onWheel(float distance) { return false; }

    bool isOpen() const { return systemWindow != nullptr; }
    AudioEffect* getEffect() const { return effect; }
    void* getSystemWindow() const { return systemWindow; }

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};
