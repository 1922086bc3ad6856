/*
    The image loader: decodes each built-in image once, through the toolkit's image cache, and
    hands out the decoded image for the window to paint.
*/
#include "ImageLoader.h"

#include "Binary.h"

ImageLoader* ImageLoader::m_pinstance = nullptr;

namespace
{
    /** The double-size drawing of each image index, where there is one. */
    struct SharpResource { const char* const* pointer; const int* length; };
    const SharpResource sharpResources[ImageLoader::numImages] = { { &warning_2x_png_pointer, &warning_2x_png_length } };

    juce::Image* decode (const char* data, int length)
    {
        if (data == nullptr || length <= 0)
            return nullptr;
        auto image = juce::ImageCache::getFromMemory (data, length);
        return image.isValid() ? new juce::Image (image) : nullptr;
    }
}

ImageLoader::ImageLoader()
{
    for (unsigned int i = 0; i < numImages; ++i)
    {
        m_images[i] = nullptr;
        Load (i, &m_images[i]);
        m_sharpImages[i] = decode (*sharpResources[i].pointer, *sharpResources[i].length);
    }
}

ImageLoader::~ImageLoader()
{
    // The cache keeps its own reference and lets the image go once nobody else holds it.
    for (auto* images : { m_images, m_sharpImages })
        for (unsigned int i = 0; i < numImages; ++i)
        {
            delete images[i];
            images[i] = nullptr;
        }
}

void ImageLoader::createInstance()
{
    if (m_pinstance == nullptr)
        m_pinstance = new ImageLoader();
}

ImageLoader* ImageLoader::getInstance()
{
    if (m_pinstance == nullptr)
        createInstance();

    return m_pinstance;
}

void ImageLoader::releaseInstance()
{
    delete m_pinstance;
    m_pinstance = nullptr;
}

void ImageLoader::Load (unsigned int index, juce::Image** slot)
{
    if (slot == nullptr)
        return;

    *slot = nullptr;

    if (index >= numImages || *pimageList[index].pointer == nullptr || *pimageList[index].length <= 0)
        return;

    *slot = decode (*pimageList[index].pointer, *pimageList[index].length);
}

juce::Image* ImageLoader::getImage (unsigned int index)
{
    return index < numImages ? m_images[index] : nullptr;
}

juce::Image* ImageLoader::getSharpImage (unsigned int index)
{
    return index < numImages ? m_sharpImages[index] : nullptr;
}
