/*
 * Keeps the frontmost application and the activations in step, and refuses to activate an
 * application whose window was terminated, leaving both unchanged.
 */
#include "Workspace/MemoryWorkspace.h"

#include <algorithm>

namespace tambrel {

bool MemoryWorkspace::isTerminated(const RunningApplication& application)
{
    return std::find(m_terminated.begin(), m_terminated.end(), application.window) != m_terminated.end();
}

bool MemoryWorkspace::activate(const RunningApplication& application)
{
    if (isTerminated(application))
        return false;
    m_activations.push_back(application);
    m_frontmost = application;
    return true;
}

} // namespace tambrel
