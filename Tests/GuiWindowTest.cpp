// The main window laid out off the desktop: the frame it keeps until the native title bar, and
// the component it leaves at 426 x 176.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"

#include "AlineButton.h"
#include "ControllerEmulator.h"
#include "MainWindow.h"
#include "TxtLoader.h"

using namespace gui_test;

TEST (MainWindow, ComponentAskingFor420x170EndsAt426x176)
{
    DefaultLook look;
    testkit::TemporaryFolder folder ("kvx-window-test");
    ASSERT_TRUE (folder.isValid());
    const juce::File updateFile = writeUpdateFile (folder.getFile());
    testkit::ScopedEmulator emulator ("absent");
    ASSERT_TRUE (emulator.isInstalled());

    {
        MainWindow window (new MainComponent (updateFile), false);
        MainComponent* component = window.getMainComponent();

        EXPECT_EQ (window.getWidth(), 426);
        EXPECT_EQ (window.getHeight(), 176);
        EXPECT_EQ (component->getBounds(), juce::Rectangle<int> (0, 0, 426, 176));
        EXPECT_TRUE (window.isUsingNativeTitleBar());
        EXPECT_EQ (window.getBorderThickness(), juce::BorderSize<int>());
        EXPECT_TRUE (window.isAlwaysOnTop());
        EXPECT_FALSE (window.isResizable());
        EXPECT_EQ (window.getName(), *TxtLoader::getInstance()->getString (3));
        EXPECT_EQ (component->getOkButton()->getBounds(), juce::Rectangle<int> (306, 136, 100, 20));
        EXPECT_EQ (component->getCancelButton()->getBounds(), juce::Rectangle<int> (196, 136, 100, 20));

        // Without the native title bar the window has its own 3-pixel frame around the content.
        window.setUsingNativeTitleBar (false);
        EXPECT_EQ (window.getBorderThickness(), juce::BorderSize<int> (MainWindow::frameThickness));
        EXPECT_EQ (component->getBounds(), juce::Rectangle<int> (3, 3, 420, 170));
        EXPECT_EQ (component->getOkButton()->getBounds(), juce::Rectangle<int> (300, 130, 100, 20));
    }
}
