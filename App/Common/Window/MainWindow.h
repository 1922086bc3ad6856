/*
    The updater's one window: always on top, centred, native title bar without buttons, not
    resizable; its only content is the main component.
*/
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainComponent;
class RepaintFlush;

class MainWindow : public juce::ResizableWindow
{
public:
    /** Builds the main component and shows the window with it. */
    MainWindow();
    /** The same with a given main component (owned from here on); a window that is not added to
        the desktop is only laid out, for the tests. */
    MainWindow (MainComponent* content, bool addToDesktop);
    ~MainWindow() override;

    /** The 3-pixel frame the window draws for itself until it switches to the native title bar
        (the toolkit's own is 1 pixel for this window); none after. The content is laid out
        inside it, so the component that asked for 420 x 170 ends at 426 x 176. */
    juce::BorderSize<int> getBorderThickness() override;

    MainComponent* getMainComponent() const noexcept { return m_mainComponent; }

    /** Keys that reach the window itself (no button focused) go to its content, where Tab
        brings the focus to a button. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Thickness of the frame before the native title bar. */
    static constexpr int frameThickness = 3;

private:
    void setUp();

    MainComponent* m_mainComponent;
    std::unique_ptr<RepaintFlush> m_repaintFlush;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
