/*
    The request builders of the update protocol.
*/
#include "UpdateProtocol.h"

#include <cstring>

// Fills 64-byte request buffers that the caller owns. A builder clears the buffer first, then
// writes its command code to byte 0 and the fields behind it, so bytes it doesn't set go out as
// zero. The small setters place multi-byte values at a given offset and check no bounds. For an
// image transfer, numberOfChunks gives the count of data commands, and buildDataSend is then
// called with each index from 0 up to that count minus one.
void UpdateProtocol::setUint16 (unsigned char* out, unsigned short value)
{
    out[0] = (unsigned char) (value & 0xFF);
    out[1] = (unsigned char) ((value >> 8) & 0xFF);
}

void UpdateProtocol::setUint24 (unsigned char* out, unsigned long value)
{
    out[0] = (unsigned char) (value & 0xFF);
    out[1] = (unsigned char) ((value >> 8) & 0xFF);
    out[2] = (unsigned char) ((value >> 16) & 0xFF);
}

void UpdateProtocol::setSystemVersion (unsigned char* out, int version)
{
    // Only the low 12 bits fit: 0x1234 is sent as 0x23 0x40.
    out[0] = (unsigned char) ((version & 0xFF0) >> 4);
    out[1] = (unsigned char) ((version & 0x0F) << 4);
}

void UpdateProtocol::buildModeChange (unsigned char* out)
{
    std::memset (out, 0, requestSize);
    out[0] = HID_UPDATE_COM_MODE_CHANGE;
}

void UpdateProtocol::buildProgressCheck (unsigned char* out)
{
    std::memset (out, 0, requestSize);
    out[0] = HID_UPDATE_COM_PROGRESS_CHK;
}

void UpdateProtocol::buildStart (unsigned char* out, int systemVersion, const FirmwareInfo* images, int numImages)
{
    std::memset (out, 0, requestSize);
    out[0] = HID_UPDATE_COM_START;
    setSystemVersion (out + 2, systemVersion);

    // The sums are formed in 64 bits and only their low 24 bits sent: the field is 24 bits wide.
    uint64_t total = 0, flagged = 0;
    // Stops at seven entries of three bytes from byte 10, so the last ends at byte 30. Fewer
    // images leave the remaining entries zero.
    for (int k = 0; k < numImages && k < 7; ++k)
    {
        const auto& image = images[k];
        const auto size = (uint64_t) (image.size > 0 ? image.size : 0);
        total += size;
        if (image.isUpdate)
            flagged += size;

        // The top bit marks an image to be written, so the id is masked to seven bits to keep it
        // out of the flag: id 3 gives 0x83 when flagged, 0x03 when not.
        out[10 + 3 * k] = (unsigned char) ((image.cpuId & 0x7F) | (image.isUpdate ? 0x80 : 0x00));
        setUint16 (out + 11 + 3 * k, image.crc);
    }
    setUint24 (out + 4, (unsigned long) total);
    setUint24 (out + 7, (unsigned long) flagged);
}

void UpdateProtocol::buildBlockSend (unsigned char* out, const FirmwareInfo& image)
{
    std::memset (out, 0, requestSize);
    out[0] = HID_UPDATE_COM_BLOCK_SEND;
    out[1] = image.cpuId;
    setUint24 (out + 2, (unsigned long) (image.size > 0 ? image.size : 0));
}

void UpdateProtocol::buildDataSend (unsigned char* out, const FirmwareInfo& image, int64_t chunk)
{
    std::memset (out, 0, requestSize);
    out[0] = HID_UPDATE_COM_DATA_SEND;
    out[1] = image.cpuId;

    const int64_t offset = chunk * chunkSize;
    // Leaves a zero payload behind the command and id; the caller gets no sign that the index was
    // out of range.
    if (chunk < 0 || image.data == nullptr || offset >= image.size)
        return;

    const int64_t count = std::min<int64_t> (chunkSize, image.size - offset);
    std::memcpy (out + 2, image.data + offset, (size_t) count);
}

int64_t UpdateProtocol::numberOfChunks (int64_t size)
{
    // Rounds up: 62 bytes give 123 / 62 = 1 command, 63 bytes give 124 / 62 = 2.
    return size > 0 ? (size + chunkSize - 1) / chunkSize : 0;
}
