/*
 * Keeps a per-thread nesting count that scopes raise and lower, and that a pause zeroes and later
 * restores.
 */
#include "platform/os/UserInput.h"

namespace Platform
{
namespace
{
thread_local int userInputDepth = 0;
} // namespace

UserInputScope::UserInputScope()
{
    ++userInputDepth;
}

UserInputScope::~UserInputScope()
{
    --userInputDepth;
}

UserInputPause::UserInputPause() : hidden(userInputDepth)
{
    userInputDepth = 0;
}

UserInputPause::~UserInputPause()
{
    // Overwrites the count, so scopes opened during the pause must have closed by now.
    userInputDepth = hidden;
}

bool isAnsweringUserInput()
{
    return userInputDepth > 0;
}
} // namespace Platform
