/*
    The one writer of update files, the mirror of UpdManager's reader.
*/
#include "UpdFileBuilder.h"
#include "UpdManager.h"

#include <cstring>

// Collects a system version and seven images, then lays them out as one file: a header followed by
// a record header, data and checksum for each image. The version is kept as three raw characters,
// so both setters feed the same header bytes, and a new builder starts at 100. build() and
// recordOffset() work from the current images and take their sizes from UpdManager, so offsets
// match a build only while the image data stays unchanged.
UpdFileBuilder::UpdFileBuilder()
{
    setSystemVersion (100);
}

void UpdFileBuilder::setSystemVersion (int version)
{
    // Clamped so that three digits suffice: 7 becomes "007", 215 "215" and 1200 "999".
    version = juce::jlimit (0, 999, version);
    m_systemVersion[0] = (char) ('0' + version / 100);
    m_systemVersion[1] = (char) ('0' + (version / 10) % 10);
    m_systemVersion[2] = (char) ('0' + version % 10);
}

void UpdFileBuilder::setSystemVersionBytes (const char digits[3])
{
    std::memcpy (m_systemVersion, digits, 3);
}

int64_t UpdFileBuilder::recordOffset (int index) const
{
    // Index 0 gives the end of the header; 7 or more gives the length of the whole file.
    int64_t p = UpdManager::headerSize;
    for (int i = 0; i < index && i < numberOfImages; ++i)
        p += UpdManager::recordHeaderSize + (int64_t) m_images[(size_t) i].data.getSize() + UpdManager::crcSize;
    return p;
}

juce::MemoryBlock UpdFileBuilder::build() const
{
    juce::MemoryOutputStream out;

    unsigned char header[UpdManager::headerSize] = {};
    std::memcpy (header, "KVX-520 UPDATE FILE ", 20);
    std::memcpy (header + 20, m_systemVersion, 3);
    out.write (header, sizeof (header));

    for (const auto& img : m_images)
    {
        // Zeroed for each image, so bytes not set below are 0.
        unsigned char rec[UpdManager::recordHeaderSize] = {};
        std::memcpy (rec, "KVX-520 ", 8);
        rec[15] = img.update ? 'Y' : 'N';
        const auto hex = juce::String::toHexString ((int) img.version).toUpperCase().paddedLeft ('0', 4);
        for (int d = 0; d < 4; ++d)
            rec[20 + d] = (unsigned char) hex[d];
        const auto size = (uint32_t) img.data.getSize();
        // Lowest byte first: 70000 (0x11170) is written as 70 11 01 00.
        for (int b = 0; b < 4; ++b)
            rec[32 + b] = (unsigned char) (size >> (8 * b));
        out.write (rec, sizeof (rec));
        out.write (img.data.getData(), img.data.getSize());

        // Covers the image data alone, not the record header, and is stored low byte first.
        const auto crc = UpdManager::calcCRC16 (static_cast<const unsigned char*> (img.data.getData()), (long) img.data.getSize());
        const unsigned char crcBytes[2] = { (unsigned char) (crc & 0xff), (unsigned char) (crc >> 8) };
        out.write (crcBytes, 2);
    }
    return out.getMemoryBlock();
}
