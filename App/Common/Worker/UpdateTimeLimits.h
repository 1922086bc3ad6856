/*
    Every time limit and pause of the update run, in one place, with the one factor that scales
    them all (1 in the program; tests and slow set-ups choose another). Limits are never changed
    one by one.
*/
#pragma once

class UpdateTimeLimits
{
public:
    static constexpr int probeWaitMs = 1000;        // one wait of the probe for unsolicited reports
    static constexpr int probeWaits = 10;           // waits of the probe before "already in update mode"
    static constexpr int modeChangeAnswerMs = 10000;
    static constexpr int modeChangeAttempts = 50;
    static constexpr int startAnswerMs = 10000;
    static constexpr int blockAnswerMs = 10000;
    static constexpr int dataAnswerMs = 180000;     // first answer to a data command
    static constexpr int interimAnswerMs = 20000;   // next answer after an interim 0xF7
    static constexpr int pollAnswerMs = 10000;
    // The pause between completion polls paces the controller; it is not a limit on it and is
    // not scaled.
    static constexpr int pollPauseMs = 100;

    /** The factor for every limit above but the pause; must be > 0. Default 1. */
    static void setScale (double factor);
    static double getScale();

    /** A limit in milliseconds times the factor, at least 1 ms. */
    static int scaled (int milliseconds);
};
