/*
    Later starts against a running instance link, one after another as second starts of the
    window come: how many of them handed over to the given process. A start that did not fails
    the test with its reason. A header only, for the tests that link the instance link.
*/
#pragma once

#include "MainInstanceLink.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace testkit
{
    inline int handOversTo (int processId, int starts, const std::function<std::unique_ptr<MainInstanceLink>()>& makeStart)
    {
        int handedOver = 0;
        for (int i = 0; i < starts; ++i)
        {
            const auto later = makeStart();
            juce::String message;
            if (later->claimOrHandOver ("--start " + juce::String (i), message) == MainInstanceLink::Start::handedOver
                && later->getRunningInstance().processId == processId)
                ++handedOver;
            else
                ADD_FAILURE() << "start " << i << ": " << message;
        }
        return handedOver;
    }
}
