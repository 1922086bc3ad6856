/*
    The controller emulator's options, given as one string "OPT[,OPT...]" by --emulate=... of the
    command-line updater and the window. One parser; it names the option it refuses.

      mode=normal|update   normal (default): the normal firmware, which sends a 64-byte status
                           report (byte 0 = 0x01) every 100 ms until a mode change is accepted;
                           update: already in update mode, silent until asked
      refuse=N             the first N mode changes are answered 0xF6 0x00, later ones 0xF6 0x01
      latency=MS           each answer comes MS ms (fractions allowed) after the one before it
      interim=N            N answers 0xF7 with the percentage before the final answer to each
                           data command
      busy=N               the first N completion polls are answered 0xF7 (default 2), then 0xFC 100
                           when every flagged image arrived whole as announced, else 0xFD
      version=HHHH         the USB release number, hexadecimal (default 0100: shown as 1.00)
      absent               no controller attached at start
      arrive=MS            attach it MS ms after start (implies absent until then)
      fault=STEP@N:ACTION  the N-th request (from 1) of one kind, STEP = mode, start, block, data or
                           poll, is not acted upon; instead, ACTION = silent (no answer),
                           code=XX (answer XX 00), unplug (the controller leaves), replug (leaves
                           and comes back in update mode 500 ms later); or ACTION = stray: it is
                           answered as usual, but one status report (byte 0 = 0x01, the rest as
                           the periodic ones) comes just before its answer. Repeatable.
      dump=DIR             write each image received completely to DIR/cpu<ID>.bin
      restart=MS|off       after it has answered an update complete, the controller restarts:
                           it leaves and comes back MS ms later (default 1500) running its new
                           firmware, with the update's system version as its release number
                           (215 gives 0215); off: it stays as it is
      restart-version=HHHH it comes back with this release number instead (a controller whose
                           new firmware did not take)
      controllers=N        N controllers (1 to 8, default 1) at the USB locations 1-1 … 1-N,
                           each with the other options and a state of its own; with N > 1 each
                           dumps to DIR/<location>/cpu<ID>.bin
      lead                 the clock learns how late its timer wakes it (the median of the
                           recent wake-ups) and sets its timer that much earlier, so that answers
                           leave closer to when they are due, some a little early; it never
                           spins. For measuring the host, not for testing it
*/
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

struct EmulatorOptions
{
    /** The request kinds that faults count, each from 1. */
    enum class Step { mode, start, block, data, poll };

    struct Fault
    {
        enum class Action { silent, code, unplug, replug, stray };

        Step step = Step::mode;
        int count = 1;                // the count-th request of that kind
        Action action = Action::silent;
        int code = 0;                 // byte 0 of the answer for Action::code
    };

    bool updateMode = false;          // mode=update: already in update mode, silent until asked
    int refuse = 0;                   // mode changes answered 0xF6 0x00 before the first 0xF6 0x01
    double latencyMs = 0.0;           // delay before each answer
    int interim = 0;                  // 0xF7 answers before the final answer to each data command
    int busy = 2;                     // completion polls answered 0xF7 before 0xFC
    int version = 0x0100;             // USB release number
    bool absent = false;              // no controller attached at start
    double arriveMs = -1.0;           // attach this long after start; < 0 for never
    std::vector<Fault> faults;
    juce::String dumpDirectory;       // empty for no dump
    bool lead = false;                // the clock wakes early by its learned wake-up delay
    int controllers = 1;              // controllers on the bus, at locations 1-1 … 1-N
    double restartMs = 1500.0;        // back this long after a complete update; < 0 for no restart
    int restartVersion = -1;          // its release number then; < 0 for the update's system version
    static constexpr int maxControllers = 8;
    // Not an option of the text: whether the model keeps each image received for
    // getReceivedImages. The programs do not, so that they hold no second copy of the file.
    bool keepReceivedImages = true;

    /** Parses text into out (reset to the defaults first; an empty text gives the defaults).
        False with a message naming the offending option on unknown names and bad values. */
    static bool parse (const juce::String& text, EmulatorOptions& out, juce::String& error);

    /** The option string that parses back to these options. */
    juce::String toString() const;

    /** The fault for the count-th request of one kind, or null. */
    const Fault* findFault (Step step, int count) const;

    static const char* stepName (Step step);
};
