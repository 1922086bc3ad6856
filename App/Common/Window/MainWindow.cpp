/*
    The updater's one window.
*/
#include "MainWindow.h"
#include "MainComponent.h"
#include "RepaintFlush.h"

MainWindow::MainWindow()
    : juce::ResizableWindow ("KVXUpdateProgram", true),
      m_mainComponent (new MainComponent())
{
    setUp();
}

MainWindow::MainWindow (MainComponent* content, bool addToDesktop)
    : juce::ResizableWindow ("KVXUpdateProgram", addToDesktop),
      m_mainComponent (content)
{
    setUp();
}

MainWindow::~MainWindow()
{
    m_repaintFlush.reset();
}

juce::BorderSize<int> MainWindow::getBorderThickness()
{
    if (isUsingNativeTitleBar() || isKioskMode())
        return {};
    return juce::BorderSize<int> (frameThickness);
}

bool MainWindow::keyPressed (const juce::KeyPress& key)
{
    return m_mainComponent != nullptr && m_mainComponent->keyPressed (key);
}

void MainWindow::setUp()
{
    // Resizes the window around the component and its frame: 426 x 176, the content at (3, 3).
    setContentOwned (m_mainComponent, true);

    // Without a display there is nothing to centre on; the program stops before it gets here,
    // the tests lay the window out anyway.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        centreWithSize (getWidth(), getHeight());

    setAlwaysOnTop (true);

    // The frame goes to 0 and the window keeps its size: the content now fills all 426 x 176.
    // This rebuilds the window on the desktop; done before it is first shown, because a window
    // rebuilt while mapped sometimes stays unmapped under an X window manager.
    setUsingNativeTitleBar (true);
    setVisible (true);

    m_repaintFlush = std::make_unique<RepaintFlush> (*this);
}
