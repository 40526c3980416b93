/*
 * Keeps undo steps in one list split by an iterator: steps before current are done, steps from
 * current on are undone. Undo steps back and then runs the action, redo runs the action and then
 * steps forward, and recording cuts off the undone tail. A group is itself an action, so once
 * closed it enters the history as a single step.
 */
#include "framework/shell/UndoManager.h"

namespace Vuvazi
{
UndoAction::UndoAction(std::function<void()> doIt, std::function<void()> undoIt, std::function<void()> after)
    : doFunction(std::move(doIt)), undoFunction(std::move(undoIt)), afterFunction(std::move(after))
{
}

UndoAction::~UndoAction() = default;

UndoGroup::UndoGroup()
{
    doFunction = [this]
    {
        // Actions are pushed at the front, so the back holds the oldest: after A, B, C this loop
        // runs A, B, C and the undo loop below runs C, B, A.
        for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        {
            (*it)->doFunction();
            if ((*it)->afterFunction) (*it)->afterFunction();
        }
    };
    undoFunction = [this]
    {
        for (auto& action : actions)
        {
            action->undoFunction();
            if (action->afterFunction) action->afterFunction();
        }
    };
}

UndoGroup::~UndoGroup() = default;

UndoManager::UndoManager() = default;

UndoManager::~UndoManager()
{
    group.reset();
    history.clear();
}

void UndoManager::undo()
{
    if (history.empty() || current == history.begin()) return;
    --current;
    UndoAction& action = **current;
    action.undoFunction();
    if (action.afterFunction) action.afterFunction();
    changed.fire();
}

void UndoManager::redo()
{
    if (current == history.end()) return;
    UndoAction& action = **current;
    action.doFunction();
    if (action.afterFunction) action.afterFunction();
    ++current;
    changed.fire();
}

void UndoManager::addAction(std::unique_ptr<UndoAction> action)
{
    if (!action) return;
    if (group)
    {
        group->actions.push_front(std::move(action));
        return;
    }
    history.erase(current, history.end());
    history.push_back(std::move(action));
    current = history.end();
    changed.fire();
}

bool UndoManager::openGroup(std::unique_ptr<UndoGroup> newGroup)
{
    if (group || !newGroup) return false;
    group = std::move(newGroup);
    return true;
}

bool UndoManager::closeGroup()
{
    if (!group) return false;
    // Moving the group out empties the member first; otherwise addAction would put the group into
    // itself instead of the history.
    std::unique_ptr<UndoAction> closed = std::move(group);
    addAction(std::move(closed));
    return true;
}
} // namespace Vuvazi
