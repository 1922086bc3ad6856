/*
    The parts of the instance link that do not depend on the channel: its life, the answer a
    later start gets and what taking its hand-over does here.
*/
#include "MainInstanceLink.h"

MainInstanceLink::MainInstanceLink (const juce::String& applicationName)
    : MainInstanceLink (applicationName, Places())
{
}

MainInstanceLink::MainInstanceLink (const juce::String& applicationName, Places places)
    : juce::Thread ("MainInstanceLink"),
      m_name (applicationName),
      m_places (std::move (places)),
      m_shared (std::make_shared<Shared>())
{
}

MainInstanceLink::~MainInstanceLink()
{
    signalThreadShouldExit();
    wakeListener();
    stopThread (4000);
    m_shared->onHandOver = nullptr;   // a call still queued on the message thread does nothing
    closeChannel();
}

juce::String MainInstanceLink::answerText (int processId, bool finishing)
{
    return "running " + juce::String (processId) + (finishing ? " finishing\n" : " window\n");
}

MainInstanceLink::Start MainInstanceLink::takeAnswer (const juce::String& reply, juce::String& message)
{
    // "running PID window" or "running PID finishing"
    const auto words = juce::StringArray::fromTokens (reply.trim(), " ", "");
    if (words.size() != 3 || words[0] != "running" || words[1].getIntValue() <= 0)
    {
        message = "the running instance gave no answer at " + m_socketPath;
        return Start::noLink;
    }
    m_running.processId = words[1].getIntValue();
    m_running.finishingUpdate = words[2] == "finishing";
    return Start::handedOver;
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
