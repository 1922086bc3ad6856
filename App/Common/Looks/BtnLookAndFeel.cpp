/*
    Drawing of the action buttons' background: the rounded path, its gradient and its outline.
*/
#include "BtnLookAndFeel.h"

namespace
{
    /** Appends one closed sub-path, visiting the corners clockwise from the top-left. Note that
        the flags come in a different order (top-left, top-right, bottom-left, bottom-right). */
    void createRoundedPath (juce::Path& path,
                            float x, float y, float width, float height, float cs,
                            bool curveTopLeft, bool curveTopRight,
                            bool curveBottomLeft, bool curveBottomRight)
    {
        // addArc takes the bounding box of the full ellipse, hence a side of twice the corner
        // radius. Its angles run clockwise from the top, so 1.5 pi is the leftmost point and 2 pi
        // the top.
        const float cs2 = 2.0f * cs;
        const float pi = juce::MathConstants<float>::pi;

        if (curveTopLeft)
        {
            // Starts on the left edge, one radius below the corner, exactly where the arc begins;
            // closing the path later leads back to this point.
            path.startNewSubPath (x, y + cs);
            path.addArc (x, y, cs2, cs2, 1.5f * pi, 2.0f * pi);
        }
        else
        {
            path.startNewSubPath (x, y);
        }

        if (curveTopRight)
        {
            // The line stops one radius short of the corner and the arc's box starts two radii
            // short. With width 100 and cs 15, the line ends at x + 85 and the box starts at x +
            // 70.
            path.lineTo (x + width - cs, y);
            path.addArc (x + width - cs2, y, cs2, cs2, 0.0f, 0.5f * pi);
        }
        else
        {
            path.lineTo (x + width, y);
        }

        if (curveBottomRight)
        {
            path.lineTo (x + width, y + height - cs);
            path.addArc (x + width - cs2, y + height - cs2, cs2, cs2, 0.5f * pi, pi);
        }
        else
        {
            path.lineTo (x + width, y + height);
        }

        // The bottom-left corner has to come after the bottom-right one, because the path runs
        // clockwise; the other order would make the outline cross itself.
        if (curveBottomLeft)
        {
            path.lineTo (x + cs, y + height);
            path.addArc (x, y + height - cs2, cs2, cs2, pi, 1.5f * pi);
        }
        else
        {
            path.lineTo (x, y + height);
        }

        // Draws the left edge and joins the ends, so the stroke has no gap at the starting corner.
        path.closeSubPath();
    }
}

BtnLookAndFeel::BtnLookAndFeel() = default;
BtnLookAndFeel::~BtnLookAndFeel() = default;

void BtnLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                           const juce::Colour& baseColour,
                                           bool /*isMouseOverButton*/, bool isButtonDown)
{
    // Half the outline on a free side keeps the centred stroke inside the button; a side joined
    // to a neighbour runs almost to the edge so the two buttons meet.
    const float outline = 1.0f;
    const float left   = button.isConnectedOnLeft()   ? 0.1f : outline * 0.5f;
    const float right  = button.isConnectedOnRight()  ? 0.1f : outline * 0.5f;
    const float top    = button.isConnectedOnTop()    ? 0.1f : outline * 0.5f;
    const float bottom = button.isConnectedOnBottom() ? 0.1f : outline * 0.5f;

    // A free button of 100 by 30 passes 0.5, 0.5, 99 and 29, so the outline, centred on that edge,
    // covers exactly 0 to 100 across. The -1 asks for the automatic corner size, here 14.5.
    drawBackground (g, left, top,
                    (float) button.getWidth() - left - right,
                    (float) button.getHeight() - top - bottom,
                    baseColour, outline, -1.0f,
                    button.isConnectedOnLeft(), button.isConnectedOnRight(),
                    button.isConnectedOnTop(), button.isConnectedOnBottom(),
                    isButtonDown);
}

void BtnLookAndFeel::getGradientColours (const juce::Colour& baseColour, bool isButtonDown,
                                         juce::Colour& top, juce::Colour& middle, juce::Colour& bottom)
{
    // The pressed colours are fixed and ignore baseColour. At rest only the middle stop follows
    // it, at 1/1.2 of each channel, so 120 becomes about 100.
    if (isButtonDown)
    {
        top    = juce::Colour (185, 200, 240);
        middle = juce::Colour (82, 156, 231);
        bottom = juce::Colour (140, 222, 253);
    }
    else
    {
        top    = juce::Colours::white;
        middle = baseColour.darker (0.2f);
        bottom = juce::Colours::white;
    }
}

void BtnLookAndFeel::drawBackground (juce::Graphics& g,
                                     float x, float y, float width, float height,
                                     const juce::Colour& baseColour,
                                     float outlineThickness, float cornerSize,
                                     bool flatOnLeft, bool flatOnRight,
                                     bool flatOnTop, bool flatOnBottom,
                                     bool isButtonDown)
{
    // Also catches zero and negative sizes, which a tiny button gives once its insets are taken
    // off: a height of 1 arrives here as 0.
    if (width <= outlineThickness || height <= outlineThickness)
        return;

    // Zero is a valid explicit size and gives square corners. An explicit size is not limited to
    // the shape, so the caller must keep it within half the shorter side.
    const float cs = cornerSize >= 0.0f ? cornerSize : juce::jmin (width * 0.5f, height * 0.5f);

    juce::Path outline;
    // A corner is round only when both sides that meet there are free. A button joined on its left
    // thus gets two square left corners and keeps its two round right ones.
    createRoundedPath (outline, x, y, width, height, cs,
                       ! (flatOnLeft || flatOnTop),
                       ! (flatOnRight || flatOnTop),
                       ! (flatOnLeft || flatOnBottom),
                       ! (flatOnRight || flatOnBottom));

    juce::Colour top, middle, bottom;
    getGradientColours (baseColour, isButtonDown, top, middle, bottom);

    // Both end points share the same x, which makes the gradient vertical, and it spans the shape
    // rather than the whole button.
    juce::ColourGradient gradient (top, 0.0f, y, bottom, 0.0f, y + height, false);
    gradient.addColour (0.0, top);
    gradient.addColour (0.5, middle);
    gradient.addColour (1.0, bottom);

    g.setGradientFill (gradient);
    g.fillPath (outline);

    // Stroked after the fill, because half the outline lies inside the path and the fill would
    // cover it. The colour comes from baseColour even while the button is pressed.
    g.setColour (baseColour.darker (0.7f));
    g.strokePath (outline, juce::PathStrokeType (outlineThickness,
                                                 juce::PathStrokeType::mitered,
                                                 juce::PathStrokeType::butt));
}
