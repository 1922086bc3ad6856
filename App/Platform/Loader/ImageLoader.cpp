/*
    The image loader: decodes each built-in image once, through the toolkit's image cache, and
    hands out the decoded image for the window to paint.
*/
#include "ImageLoader.h"

#include "Binary.h"

ImageLoader* ImageLoader::m_pinstance = nullptr;

ImageLoader::ImageLoader()
{
    for (unsigned int i = 0; i < numImages; ++i)
    {
        m_images[i] = nullptr;
        Load (i, &m_images[i]);
    }
}

ImageLoader::~ImageLoader()
{
    // The cache keeps its own reference and lets the image go once nobody else holds it.
    for (auto*& image : m_images)
    {
        delete image;
        image = nullptr;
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

    auto image = juce::ImageCache::getFromMemory (*pimageList[index].pointer, *pimageList[index].length);

    if (image.isValid())
        *slot = new juce::Image (image);
}

juce::Image* ImageLoader::getImage (unsigned int index)
{
    return index < numImages ? m_images[index] : nullptr;
}
