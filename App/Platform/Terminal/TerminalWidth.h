/*
    The width of the terminal a program writes its progress line to, and word of a resize, so
    that the line can always be drawn one column short of the terminal's width and never wraps.
*/
#pragma once

namespace TerminalWidth
{
    /** The columns of the terminal behind the file descriptor, or 0 when it is no terminal or
        does not say. Cheap enough to ask before every redraw. */
    int columns (int fileDescriptor);

    /** Starts listening for terminal resizes; once is enough, later calls do nothing. */
    void watchResizes();

    /** True once after each resize since the last call (after watchResizes). */
    bool takeResized();
}
