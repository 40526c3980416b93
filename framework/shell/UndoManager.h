#pragma once

#include "framework/PicoEvents.h"

#include <functional>
#include <list>
#include <memory>

namespace Vuvazi
{
/** One undoable step: what doing and undoing it run, and what runs after either. */
class UndoAction
{
public:
    UndoAction() = default;
    UndoAction(std::function<void()> doFunction, std::function<void()> undoFunction,
               std::function<void()> afterFunction = {});
    virtual ~UndoAction();

    std::function<void()> doFunction;
    std::function<void()> undoFunction;
    std::function<void()> afterFunction;
};

/** Several actions done and undone as one; it lists its actions newest first. */
class UndoGroup : public UndoAction
{
public:
    UndoGroup();
    ~UndoGroup() override;

    std::list<std::unique_ptr<UndoAction>> actions;
};

/** A linear undo/redo history with a change notification. Message thread only. */
class UndoManager
{
public:
    UndoManager();
    virtual ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    /** Undoes the last done action; nothing when there is none. */
    virtual void undo();
    /** Redoes the next undone action; nothing when there is none. */
    virtual void redo();
    /** Records an action that has been done. While a group is open the group collects it;
        otherwise the undone actions are dropped and the action becomes the last one. */
    virtual void addAction(std::unique_ptr<UndoAction> action);

    /** Starts collecting actions into the group; false when a group is already open. */
    bool openGroup(std::unique_ptr<UndoGroup> group);
    /** Ends the open group and records it as one action; false when none is open. */
    bool closeGroup();
    const UndoGroup* getOpenGroup() const { return group.get(); }

    size_t getHistorySize() const { return history.size(); }
    bool canUndo() const { return current != history.begin(); }
    bool canRedo() const { return current != history.end(); }

    /** Fired after every undo, redo and recorded action. */
    picoevents::Event<> changed;

private:
    using History = std::list<std::unique_ptr<UndoAction>>;
    History history;
    History::iterator current = history.end();
    std::unique_ptr<UndoGroup> group;
};
} // namespace Vuvazi
