#pragma once

/** Script names of the panel items' behaviours that have no name of their own elsewhere, in one
    place so that the script binding and the demo scripts agree. */
namespace Vuvazi::PanelScriptNames
{
// Every panel item
inline constexpr const char* startTimer = "startTimer";   ///< (ms): "whenTimer" every ms
inline constexpr const char* stopTimer = "stopTimer";     ///< ends the item's timer
inline constexpr const char* whenTimer = "whenTimer";     ///< the item's timer fired
inline constexpr const char* startDrag = "startDrag";     ///< starts dragging the item (in "whenClick")
inline constexpr const char* endEditOnly = "endEditOnly"; ///< knob: tell edits only when they end
inline constexpr const char* openFile = "openFile";       ///< (path): opens it with the desktop's application

// Containers ("Panel" and the root)
inline constexpr const char* addItem = "addItem";       ///< (item): places a new item in the panel
inline constexpr const char* removeItem = "removeItem"; ///< (item): takes an item out and destroys it

// Text box family
inline constexpr const char* text = "text";                       ///< the shown text, read-write
inline constexpr const char* rightTrim = "rightTrim";             ///< characters hidden at the end
inline constexpr const char* whenTextChanged = "whenTextChanged"; ///< (text): the user edited it

// Drop-down
inline constexpr const char* prefix = "prefix";             ///< text shown before the entry
inline constexpr const char* addEntry = "addEntry";         ///< (text, value)
inline constexpr const char* clearEntries = "clearEntries"; ///< forgets every entry
inline constexpr const char* entryText = "entryText";       ///< the current entry's text, read-only

// Skin keys of the containers' grid (under the container's class)
inline constexpr const char* gridOrigin = "gridOrigin";     ///< point: the first cell's corner
inline constexpr const char* gridCellSize = "gridCellSize"; ///< point: the step between cells
inline constexpr const char* gridColumns = "gridColumns";   ///< cells per row, 0: one row

// Tabbed panel
inline constexpr const char* addTab = "addTab";         ///< (item): the item becomes the last tab
inline constexpr const char* selectTab = "selectTab";   ///< (index): shows that tab
inline constexpr const char* currentTab = "currentTab"; ///< the tab shown, -1 for none, read-only
inline constexpr const char* layoutMode = "layoutMode"; ///< 0 sizes alone, 1 fit the tab, 2 fill with it

// Canvas
inline constexpr const char* whenDraw = "whenDraw";                   ///< (drawing): draw the content
inline constexpr const char* update = "update";                       ///< the content is drawn again
inline constexpr const char* persistenceAmount = "persistenceAmount"; ///< trail opacity, 0: none

// Mouse observer
inline constexpr const char* forget = "forget"; ///< the observer ends
} // namespace Vuvazi::PanelScriptNames
