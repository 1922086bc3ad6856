/*
    The update file KVX-520_UP.upd: finds it next to the executable, reads it whole, checks the
    model name and CRC of each of its seven firmware images and keeps a table of them in place.
*/
#pragma once

#include "FileIdentity.h"

#include <juce_core/juce_core.h>
#include <cstdint>

/** One firmware image of the update file. `data` points into the owning UpdManager's buffer. */
struct FirmwareInfo
{
    uint8_t cpuId;
    uint16_t version;
    int64_t size;
    const unsigned char* data;
    uint16_t crc;
    bool isUpdate;
};

/** Why a parse failed; kept so that the tools can say which record and which check. */
struct UpdParseReport
{
    enum Failure
    {
        none = 0,
        cannotOpen,          // the file does not exist, cannot be read or is not a regular file
        tooLarge,            // longer than a signed 32-bit length
        truncatedHeader,     // shorter than the 36-byte header
        truncatedRecord,     // ends inside a record's 36-byte header
        truncatedData,       // a record's size field runs past the end of the file
        modelName,           // a record's model name differs from the expected one
        crcMismatch,         // a record's stored CRC differs from the computed one
        noImageData          // every image empty and nothing after the records (result 0)
    };

    Failure failure = none;
    int record = -1;            // 0..6 for the record-level failures
    uint16_t storedCrc = 0;
    uint16_t computedCrc = 0;
    int64_t declaredSize = 0;   // for truncatedData
    int64_t fileLength = 0;
    juce::String foundModel, expectedModel;   // for modelName, non-printable bytes as \xNN
    juce::String openError;     // for cannotOpen: "cannot open PATH: REASON"

    /** One line in an engineer's words, e.g. "record 2 (BOOT): CRC stored 0x1234, computed 0x4321". */
    juce::String describe() const;
};

class UpdManager
{
public:
    UpdManager();
    ~UpdManager();

    //==============================================================================
    /** Finds fileName next to the running executable, reads and validates it.
        Returns non-zero on success (the file length minus 302), 0 on any failure. */
    int parseUpdFile (const juce::String& fileName, const unsigned char* modelName);

    /** The same checks on a file at any path; used by the tools and the tests. */
    int parseUpdFileAt (const juce::File& file, const unsigned char* modelName);

    /** The same checks on bytes already in memory; the buffer is copied. */
    int parseUpdData (const void* bytes, size_t length, const unsigned char* modelName);

    /** Where the updater looks for its update file: the directory of the running executable. */
    static juce::File getUpdateFileDirectory();

    //==============================================================================
    int getNumberOfFirmware() const { return numberOfFirmware; }
    FirmwareInfo* getFirmwareInfo (int index);
    const FirmwareInfo* getFirmwareInfo (int index) const;
    int getSystemVersion() const { return m_systemVersion; }

    /** What the last parse found wrong (failure == none after a success). After noImageData
        the table still holds the seven (empty) records; after any other failure it is zeroed. */
    const UpdParseReport& getParseReport() const { return m_report; }

    /** The file the last parseUpdFile/parseUpdFileAt opened (unknown for bytes in memory), so
        that the diagnostic files can be kept from overwriting it. */
    const FileIdentity& getFileIdentity() const { return m_fileIdentity; }

    /** The SHA-256 of the bytes the last parse read, as 64 lowercase hex digits, so that support
        can tell one file from another; empty when it did not read the whole file. */
    const juce::String& getSha256() const { return m_sha256; }

    /** The name in cpuNames for CPU ids 1 to 7; "" for any other. */
    static const char* getCpuName (int cpuId);

    static unsigned char ConvertAsciiToHex (unsigned char c);
    static uint16_t calcCRC16 (const unsigned char* data, long length);
    /** The same, going on from the CRC of the bytes before these (calcCRC16 of a, then of b
        from it, is calcCRC16 of a followed by b). */
    static uint16_t calcCRC16 (const unsigned char* data, long length, uint16_t crcSoFar);

    /** The update file's name, and the model string every record must carry (7 bytes count). */
    static constexpr const char* updateFileName = "KVX-520_UP.upd";
    static constexpr const char* modelString = "KVX-520 ";

    static constexpr int numberOfFirmware = 7;
    static const uint8_t _cpuId[numberOfFirmware];
    /** The CPU names in record order (CPU id 1 first): the one list the parser, the report, the
        tool and the worker's trace all name the images by. */
    static constexpr const char* cpuNames[numberOfFirmware] = { "USB", "DSP", "BOOT", "UPD", "LCD", "PNL", "PN__BOOT" };

    /** Sizes of the fixed parts of the format. */
    static constexpr int headerSize = 36;
    static constexpr int recordHeaderSize = 36;
    static constexpr int crcSize = 2;
    static constexpr int modelNameLength = 7;

protected:
    int m_systemVersion;
    unsigned char* m_fileData;
    FirmwareInfo m_firmware[numberOfFirmware];

private:
    /** Takes ownership of buffer (new[]) whatever the outcome. */
    /** fileLength, when given, is the whole file's length for the report (the buffer may hold
        only its start, when the start alone decides). */
    int parseBuffer (unsigned char* buffer, int32_t length, const unsigned char* modelName,
                     int64_t fileLength = -1);
    static unsigned char* copyOf (const unsigned char* bytes, int64_t length);
    int fail (unsigned char* buffer, UpdParseReport::Failure failure, int record);
    void resetForParse();
    void clearTable();

    UpdParseReport m_report;
    FileIdentity m_fileIdentity;
    juce::String m_sha256;

    JUCE_DECLARE_NON_COPYABLE (UpdManager)
};
