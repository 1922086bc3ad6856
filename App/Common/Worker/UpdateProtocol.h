/*
    The wire format of the update protocol: command and answer codes, and the builders that fill
    a 64-byte request. Pure functions without state, so that every layout can be checked byte by
    byte without a device.
*/
#pragma once

#include "UpdManager.h"

#include <cstdint>

/** Commands, byte 0 of a request. */
enum UpdateCommand : unsigned char
{
    HID_UPDATE_COM_START = 0xF0,
    HID_UPDATE_COM_BLOCK_SEND = 0xF1,
    HID_UPDATE_COM_PROGRESS_CHK = 0xF2,
    HID_UPDATE_COM_DATA_SEND = 0xF3,
    HID_UPDATE_COM_MODE_CHANGE = 0xF4
};

/** Answer codes, byte 0 of an answer; byte 1 is the answer's value. */
enum UpdateAnswer : unsigned char
{
    HID_UPDATE_ANS_MODE_CHANGE = 0xF6,
    HID_UPDATE_ANS_PROGRESS_CHK = 0xF7,
    HID_UPDATE_ANS_READY = 0xF8,
    HID_UPDATE_ANS_RCV_OK = 0xF9,
    HID_UPDATE_ANS_RCV_NG = 0xFA,
    HID_UPDATE_ANS_REQ_NEXT = 0xFB,
    HID_UPDATE_ANS_COMPLETE = 0xFC,
    HID_UPDATE_ANS_FAIL = 0xFD,
    HID_UPDATE_ANS_DL_OK = 0xFE,
    HID_UPDATE_ANS_DL_NG = 0xFF
};

class UpdateProtocol
{
public:
    static constexpr int requestSize = 64;      // every request, one output report, report ID 0
    static constexpr int chunkSize = 62;        // image bytes per data command
    static constexpr int responseBufferSize = 256;

    //==============================================================================
    /** out[0..1] = value, little-endian. */
    static void setUint16 (unsigned char* out, unsigned short value);
    /** out[0..2] = the low 24 bits of value, little-endian; higher bits are dropped. */
    static void setUint24 (unsigned char* out, unsigned long value);
    /** out[0] = bits 11..4 of version, out[1] = bits 3..0 in its upper nibble (215 -> 0x0D 0x70). */
    static void setSystemVersion (unsigned char* out, int version);

    //==============================================================================
    // Each builder zeroes all 64 bytes of out before filling it.

    static void buildModeChange (unsigned char* out);
    static void buildProgressCheck (unsigned char* out);
    /** The start command for the seven images of an update file. */
    static void buildStart (unsigned char* out, int systemVersion, const FirmwareInfo* images, int numImages);
    static void buildBlockSend (unsigned char* out, const FirmwareInfo& image);
    /** Data command n (from 0) of an image: bytes 62n to 62n + 61, zero-filled at the end. */
    static void buildDataSend (unsigned char* out, const FirmwareInfo& image, int64_t chunk);

    /** ceil(size / 62); 0 for an empty image (or a negative size). */
    static int64_t numberOfChunks (int64_t size);
};
