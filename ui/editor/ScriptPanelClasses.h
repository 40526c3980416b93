#pragma once

typedef struct duk_hthread duk_context;

namespace Vuvazi
{
/** Registers the generic panel item classes in a script context: the item prototype shared by
    every kind, the constructors "Panel", "Knob", "Fader", "TextBox", "ParameterDisplayer",
    "DropDown", "Button", "KickButton", "TabbedPanel", "ScrollingPanel" and "Canvas"
    (new Kind(name)), "MouseObserver" (new MouseObserver(ui, item)), the members of the custom UI root (linked
   to "Panel"), and the read-only "width" and "height" of bitmaps. Items a script creates belong to that
   context until a panel takes them. */
void registerScriptPanelClasses(duk_context* context);
} // namespace Vuvazi
