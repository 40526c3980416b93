#pragma once

namespace Platform
{
/** Marks the calling thread as handling the user's own input to the editor (a click, a key, a
    drop) for the scope's life. Scopes nest. Only an alert raised inside one answers the user and
    may wait for an answer; alerts raised by timers, host calls or loads show without waiting. */
class UserInputScope
{
public:
    UserInputScope();
    ~UserInputScope();
    UserInputScope(const UserInputScope&) = delete;
    UserInputScope& operator=(const UserInputScope&) = delete;
};

/** Hides the user input being handled for the scope's life: what a modal loop runs meanwhile
    (timers, the host's calls) answers no click of the user. */
class UserInputPause
{
public:
    UserInputPause();
    ~UserInputPause();
    UserInputPause(const UserInputPause&) = delete;
    UserInputPause& operator=(const UserInputPause&) = delete;

private:
    int hidden;
};

/** Whether the calling thread is inside a UserInputScope that no UserInputPause hides. */
bool isAnsweringUserInput();
} // namespace Platform
