/*
    The progress bar's glide: the toolkit's step rule, a timer that runs only while it moves.
*/
#include "GlidingProgressBar.h"

#include "ProgressLookAndFeel.h"

GlidingProgressBar::GlidingProgressBar (double& progress)
    : juce::ProgressBar (progress),
      m_value (progress),
      m_shown (progress)
{
}

GlidingProgressBar::~GlidingProgressBar()
{
    m_glide.stopTimer();
}

void GlidingProgressBar::visibilityChanged()
{
    // The toolkit's own starts its 30 ms timer here; this one only moves when there is a reason.
    if (isVisible())
        refresh();
    else
        m_glide.stopTimer();
}

void GlidingProgressBar::refresh()
{
    if (! isVisible())
    {
        m_shown = m_value;   // shown again later, it starts where the value is
        return;
    }
    if (m_glide.isTimerRunning())
        return;
    m_glide.lastTickMs = juce::Time::getMillisecondCounter();
    if (step())
        m_glide.startTimer (frameMs);
}

bool GlidingProgressBar::step()
{
    const double target = m_value;
    const bool busy = target < 0.0 || target > 1.0;
    if (! busy && target == m_shown)
        return false;

    const double before = m_shown;
    const auto now = juce::Time::getMillisecondCounter();
    const auto elapsed = (int) (now - m_glide.lastTickMs);
    m_glide.lastTickMs = now;

    if (! busy && target > m_shown && m_shown >= 0.0 && m_shown < 1.0)
        m_shown = juce::jmin (m_shown + glidePerMs * juce::jmax (elapsed, frameMs), target);
    else
        m_shown = target;

    repaintChange (before);
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    return busy || m_shown != target;
}

void GlidingProgressBar::repaintChange (double before)
{
    // Each change is copied to the display; most steps move the fill's end by a column or two.
    // Pending repaints add up, so a frame after several steps still covers all they changed.
    if (dynamic_cast<ProgressLookAndFeel*> (&getLookAndFeel()) == nullptr)
    {
        repaint();
        return;
    }
    for (const auto& area : ProgressLookAndFeel::getChangedArea (getWidth(), getHeight(), before, getText (before),
                                                                 m_shown, getText (m_shown)))
        repaint (area);
}

void GlidingProgressBar::colourChanged()
{
    // The toolkit repaints a component after a new size or look, but not after a new colour.
    juce::ProgressBar::colourChanged();
    repaint();
}

juce::String GlidingProgressBar::getText (double shown)
{
    juce::String text;
    if (shown >= 0.0 && shown <= 1.0)
        text << juce::roundToInt (shown * 100.0) << '%';
    return text;
}

void GlidingProgressBar::Glide::timerCallback()
{
    if (! owner.step())
        stopTimer();
}

void GlidingProgressBar::paint (juce::Graphics& g)
{
    // As the toolkit's bar draws itself, with the value shown at the moment.
    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), m_shown, getText (m_shown));
}
