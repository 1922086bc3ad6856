/*
    What the front ends need of the process and its signals, on any platform: standard streams
    that are safe to write to whatever the caller left them as, and a guard that keeps the signals
    that would end the process (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
    SIGPROF, SIGXCPU, and in the window SIGINT) from ending it while an update runs, since an
    update cut off halfway can leave the controller unusable.
*/
#pragma once

#include <functional>

class ProcessSignals
{
public:
    /** The first thing main does. A standard stream that is closed is opened on the null
        device, so that no descriptor opened later (the toolkit's own sockets) takes its number
        and gets our output written into it; a write to a closed pipe, or past a file-size
        limit, becomes a write error instead of ending the process. */
    static void makeStandardStreamsSafe();

    /** While it lives, the signals that ask the process to end are held back: each one that
        arrives is handed to onRequest on the message thread, with its name ("SIGTERM"), and the
        process goes on. When it goes, the signals do what they did before it came. One guard at
        a time; created and destroyed on the message thread. */
    class UpdateGuard
    {
    public:
        UpdateGuard (bool includingInterrupt, std::function<void (const char* signalName)> onRequest);
        ~UpdateGuard();

        /** The signals do again what they did before; a signal that arrived until now is still
            handed to onRequest, here. The destructor does this if it was not done. */
        void release();

        /** How many such signals arrived while it lived (and were handed on). */
        int getRequestCount() const noexcept { return m_requests; }

    private:
        /** The system's part of release, done once: the signals back as they were, and what
            arrived until now handed on. */
        void standDown();
        void takeArrivedSignals();

        std::function<void (const char*)> m_onRequest;
        bool m_includingInterrupt;
        bool m_released = false;
        int m_requests = 0;

        UpdateGuard (const UpdateGuard&) = delete;
        UpdateGuard& operator= (const UpdateGuard&) = delete;
    };
};
