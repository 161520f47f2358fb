/*
 * Cancels once: later calls neither set the flag again nor emit.
 */
#include "Cancellation.h"

namespace pylora {

void Cancellation::cancel() const
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    emit m_state->cancelRequested();
}

} // namespace pylora
