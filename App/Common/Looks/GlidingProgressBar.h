/*
    The toolkit's progress bar, awake only while its bar has somewhere to go. The toolkit's own
    runs a 30 ms timer for as long as it is shown, and at 100 % repaints on every tick: during an
    update it woke the message thread 33 times a second, mostly to find nothing changed. This
    one glides to a new value as the toolkit's does (at most 0.08 of the bar per 100 ms, upwards
    only) and then stops its timer until refresh() brings a new value. A value outside 0 to 1
    (a look's "still busy" animation) keeps it ticking, as the toolkit's does.
    With the updater's own look, a step repaints only what it changes (the columns between the
    old and new ends of the fill, and the percentage when its text changes) instead of the whole
    bar; a new size, colour or look repaints it whole.
*/
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GlidingProgressBar : public juce::ProgressBar
{
public:
    /** Shows progress, which its owner changes on the message thread and then calls refresh(). */
    explicit GlidingProgressBar (double& progress);
    ~GlidingProgressBar() override;

    /** The value may have changed; message thread. */
    void refresh();

    /** The value drawn at the moment (it glides towards the one given). */
    double getShownValue() const noexcept { return m_shown; }
    /** Whether its timer runs. */
    bool isGliding() const noexcept { return m_glide.isTimerRunning(); }

    /** The percentage shown for a value: none outside 0 to 1. */
    static juce::String getText (double shown);

    static constexpr int frameMs = 30;
    static constexpr double glidePerMs = 0.0008;

protected:
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;
    void colourChanged() override;

private:
    /** One step towards the value; true while there is further to go. */
    bool step();
    /** Repaints what changed since the bar showed the value before. */
    void repaintChange (double before);

    struct Glide : public juce::Timer
    {
        explicit Glide (GlidingProgressBar& o) : owner (o) {}
        void timerCallback() override;
        GlidingProgressBar& owner;
        juce::uint32 lastTickMs = 0;
    };

    const double& m_value;
    double m_shown;
    Glide m_glide { *this };

    JUCE_DECLARE_NON_COPYABLE (GlidingProgressBar)
};
