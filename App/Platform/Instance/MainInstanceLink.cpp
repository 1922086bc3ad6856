/*
    The parts of the instance link that do not depend on the channel: the answer a later start
    gets and what taking its hand-over does here.
*/
#include "MainInstanceLink.h"

juce::String MainInstanceLink::answerText (int processId, bool finishing)
{
    return "running " + juce::String (processId) + (finishing ? " finishing\n" : " window\n");
}

void MainInstanceLink::takeHandOver (bool finishing)
{
    ++m_shared->accepted;

    // At most one call waits on the message thread, however many starts come meanwhile.
    if (! finishing && ! m_shared->pending.exchange (true))
    {
        auto shared = m_shared;
        juce::MessageManager::callAsync ([shared]
        {
            shared->pending.store (false);
            if (shared->onHandOver)
                shared->onHandOver();
        });
    }
}
