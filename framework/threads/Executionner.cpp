/*
 * Keeps the process-wide list of singletons and tears them down, either all of them or the one at
 * a given address. Entries leave the list under the mutex and are deleted after that lock is
 * dropped, so a destructor may create or look up singletons itself.
 */
#include "framework/threads/Executionner.h"

#include <vector>

namespace Vuvazi
{
namespace
{
std::vector<IExecutionner*>& executionners()
{
    // Never destroyed: singletons alive at process exit are left to the system.
    static auto* list = new std::vector<IExecutionner*>();
    return *list;
}
} // namespace

namespace detail
{
std::recursive_mutex& executionnerMutex()
{
    // Recursive because getInstance holds it while running T's constructor, which may ask for
    // another singleton, and while calling registerExecutionner, which locks it again.
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}
} // namespace detail

IExecutionner::~IExecutionner() = default;

void registerExecutionner(IExecutionner* executionner)
{
    std::lock_guard<std::recursive_mutex> lock(detail::executionnerMutex());
    // An entry joins after its singleton is built: if one constructor asks for another singleton,
    // the inner one is listed first and so destroyed last.
    executionners().push_back(executionner);
}

void destroyExecutionners(void* instance)
{
    if (instance == nullptr)
    {
        // Newest first. A singleton whose destructor makes another one is torn down as well.
        while (true)
        {
            IExecutionner* last = nullptr;
            {
                std::lock_guard<std::recursive_mutex> lock(detail::executionnerMutex());
                auto& list = executionners();
                if (list.empty())
                {
                    list.shrink_to_fit();
                    return;
                }
                last = list.back();
                list.pop_back();
            }
            delete last;
        }
    }
    IExecutionner* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(detail::executionnerMutex());
        auto& list = executionners();
        for (auto it = list.begin(); it != list.end(); ++it)
        {
            if (*it != nullptr && (*it)->getSingleton() == instance)
            {
                found = *it;
                list.erase(it);
                break;
            }
        }
    }
    delete found;
}

size_t getExecutionnerCount()
{
    std::lock_guard<std::recursive_mutex> lock(detail::executionnerMutex());
    return executionners().size();
}
} // namespace Vuvazi
