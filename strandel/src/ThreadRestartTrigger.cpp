/*
 * Holds a callback and runs it, when one was given, each time onFinished is called.
 */
#include "Strandel/ThreadRestartTrigger.h"

#include <utility>

namespace Strandel {

ThreadRestartTrigger::ThreadRestartTrigger(std::function<void()> restart) : m_restart(std::move(restart))
{
}

void ThreadRestartTrigger::onFinished()
{
    if (m_restart)
        m_restart();
}

} // namespace Strandel
