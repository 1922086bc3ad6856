/*
    The image loader: the one process-wide owner of the built-in images (the warning icon),
    decoded once through the toolkit's image cache when the loader is created.
*/
#pragma once

#include <juce_graphics/juce_graphics.h>

class ImageLoader
{
public:
    /** Number of built-in images (image indexes 0 to numImages - 1). */
    static constexpr unsigned int numImages = 1;

    //==============================================================================
    /** Creates the instance, decoding every built-in image, if there is none. */
    static void createInstance();
    /** The instance, created on first use. */
    static ImageLoader* getInstance();
    /** Deletes the instance and with it the loader's references to the images. */
    static void releaseInstance();

    virtual ~ImageLoader();

    //==============================================================================
    /** Decodes the image of an image index into *slot: a new image, or null when the index is
        out of range or the data cannot be decoded. */
    void Load (unsigned int index, juce::Image** slot);

    /** The image of an image index; null for an index of 1 or more, or when decoding failed. */
    juce::Image* getImage (unsigned int index);

    /** The image of an image index as the window shows it, drawn at twice the size of its place
        there (128 x 128 for the warning icon's 64 x 64), for displays whose scale is above 1:
        drawn into the same place it keeps its edges at the display's own pixels. Null when the
        index has none or decoding failed; the window then draws getImage (index). */
    juce::Image* getSharpImage (unsigned int index);

private:
    ImageLoader();

    juce::Image* m_images[numImages];
    juce::Image* m_sharpImages[numImages];

    static ImageLoader* m_pinstance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageLoader)
};
