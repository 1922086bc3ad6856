/*
    The update file parser: the header and the first record header are read and record 0's model
    name checked first, so that a large file that is no update file is refused without reading
    it; then one read of the rest, and the seven records checked in place, with every length
    checked against the file before it is trusted.
*/
#include "UpdManager.h"
#include "ExecutableLocation.h"
#include "RegularFileReader.h"

#include <juce_cryptography/juce_cryptography.h>


#include <cstring>
#include <limits>
#include <new>

const uint8_t UpdManager::_cpuId[UpdManager::numberOfFirmware] = { 1, 2, 3, 4, 5, 6, 7 };

namespace
{
    // Model-name bytes as an engineer can read them on one line: printable ASCII as is,
    // everything else as \xNN, so the text is safe in a terminal and in JSON.
    juce::String printableBytes (const unsigned char* bytes, int count)
    {
        juce::String s;
        for (int i = 0; i < count; ++i)
        {
            const auto c = bytes[i];
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
                s << (char) c;
            else
                s << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        }
        return s;
    }

    uint32_t readUint32LE (const unsigned char* p)
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }
}

//==============================================================================
juce::String UpdParseReport::describe() const
{
    auto recordName = [this]
    {
        if (record < 0 || record >= UpdManager::numberOfFirmware)
            return juce::String();
        return "record " + juce::String (record) + " (" + UpdManager::cpuNames[record] + ")";
    };

    switch (failure)
    {
        case none:            return "accepted";
        case cannotOpen:      return openError.isNotEmpty() ? openError : juce::String ("cannot open the file");
        case tooLarge:        return "file too large: " + juce::String (fileLength) + " bytes (at most "
                                     + juce::String (std::numeric_limits<int32_t>::max()) + ")";
        case truncatedHeader: return "truncated: " + juce::String (fileLength) + " bytes, shorter than the "
                                     + juce::String (UpdManager::headerSize) + "-byte header";
        case truncatedRecord: return recordName() + ": truncated: the file ends inside the record header";
        case truncatedData:   return recordName() + ": size " + juce::String (declaredSize)
                                     + " does not fit: the file ends before its data and CRC";
        case modelName:       return recordName() + ": model name \"" + foundModel + "\" differs from \"" + expectedModel + "\"";
        case crcMismatch:     return recordName() + ": CRC stored 0x" + juce::String::toHexString ((int) storedCrc).paddedLeft ('0', 4)
                                     + ", computed 0x" + juce::String::toHexString ((int) computedCrc).paddedLeft ('0', 4);
        case noImageData:     return "no image data: every image is empty";
    }
    return {};
}

//==============================================================================
UpdManager::UpdManager()
    : m_systemVersion (-1), m_fileData (nullptr)
{
    clearTable();
}

UpdManager::~UpdManager()
{
    delete[] m_fileData;
    m_fileData = nullptr;
}

void UpdManager::clearTable()
{
    std::memset (m_firmware, 0, sizeof (m_firmware));
}

juce::File UpdManager::getUpdateFileDirectory()
{
    return getRunningExecutableFile().getParentDirectory();
}

FirmwareInfo* UpdManager::getFirmwareInfo (int index)
{
    if (index < 0 || index >= numberOfFirmware)
        return nullptr;
    return &m_firmware[index];
}

const FirmwareInfo* UpdManager::getFirmwareInfo (int index) const
{
    return const_cast<UpdManager*> (this)->getFirmwareInfo (index);
}

//==============================================================================
int UpdManager::parseUpdFile (const juce::String& fileName, const unsigned char* modelName)
{
    return parseUpdFileAt (getUpdateFileDirectory().getChildFile (fileName), modelName);
}

int UpdManager::parseUpdFileAt (const juce::File& file, const unsigned char* modelName)
{
    resetForParse();
    RegularFileReader reader;
    juce::String error;
    if (! reader.open (file, error))
    {
        m_report.openError = error;
        return fail (nullptr, UpdParseReport::cannotOpen, -1);
    }
    m_fileIdentity = reader.getIdentity();

    const auto total = reader.getSize();
    m_report.fileLength = total;
    if (total < 0 || total > std::numeric_limits<int32_t>::max())
        return fail (nullptr, UpdParseReport::tooLarge, -1);

    // The header and record 0's header first: a file whose first record does not carry the
    // model name gets the same verdict from these 72 bytes as from the whole parse.
    constexpr int64_t leadLength = headerSize + recordHeaderSize;
    unsigned char lead[leadLength];
    const auto leadGot = reader.read (lead, leadLength, error);
    if (leadGot < 0)
    {
        m_report.openError = error;
        return fail (nullptr, UpdParseReport::cannotOpen, -1);
    }
    if (leadGot == leadLength && total >= leadLength)
    {
        const char* expected = modelName != nullptr ? reinterpret_cast<const char*> (modelName) : "";
        if (std::strncmp (reinterpret_cast<const char*> (lead + headerSize), expected, modelNameLength) != 0)
            return parseBuffer (copyOf (lead, leadLength), (int32_t) leadLength, modelName, total);
    }

    const auto length = (int32_t) total;
    // Nothing here throws: a buffer that cannot be had makes the file too large for this machine.
    auto* buffer = new (std::nothrow) unsigned char[(size_t) juce::jmax (length, 1)];
    if (buffer == nullptr)
        return fail (nullptr, UpdParseReport::tooLarge, -1);

    // A file that shrank meanwhile must not leave uninitialised bytes in the buffer: only what
    // was actually read counts; one that grew is read only up to its size at open.
    std::memcpy (buffer, lead, (size_t) leadGot);
    int64_t got = leadGot;
    if (got == leadLength)
    {
        const auto n = reader.read (buffer + got, length - got, error);
        if (n < 0)
        {
            delete[] buffer;
            m_report.openError = error;
            return fail (nullptr, UpdParseReport::cannotOpen, -1);
        }
        got += n;
    }
    if (got == total)
        m_sha256 = juce::SHA256 (buffer, (size_t) got).toHexString();
    return parseBuffer (buffer, (int32_t) got, modelName);
}

unsigned char* UpdManager::copyOf (const unsigned char* bytes, int64_t length)
{
    auto* copy = new unsigned char[(size_t) length];
    std::memcpy (copy, bytes, (size_t) length);
    return copy;
}

int UpdManager::parseUpdData (const void* bytes, size_t length, const unsigned char* modelName)
{
    resetForParse();
    m_report.fileLength = (int64_t) length;
    if (length > (size_t) std::numeric_limits<int32_t>::max())
        return fail (nullptr, UpdParseReport::tooLarge, -1);

    auto* buffer = new (std::nothrow) unsigned char[juce::jmax (length, (size_t) 1)];
    if (buffer == nullptr)
        return fail (nullptr, UpdParseReport::tooLarge, -1);
    if (length > 0)
        std::memcpy (buffer, bytes, length);
    m_sha256 = juce::SHA256 (buffer, length).toHexString();
    return parseBuffer (buffer, (int32_t) length, modelName);
}

void UpdManager::resetForParse()
{
    // A new parse replaces the previous file entirely, so that nothing of an earlier file
    // (its version, its table, its buffer) survives a parse that fails early.
    m_report = {};
    m_fileIdentity = {};
    m_sha256.clear();
    m_systemVersion = -1;
    delete[] m_fileData;
    m_fileData = nullptr;
    clearTable();
}

int UpdManager::fail (unsigned char* buffer, UpdParseReport::Failure failure, int record)
{
    delete[] buffer;
    m_report.failure = failure;
    m_report.record = record;
    // The table is never used after a failure; clearing it keeps no pointer into freed memory.
    clearTable();
    return 0;
}

int UpdManager::parseBuffer (unsigned char* buffer, int32_t length, const unsigned char* modelName,
                             int64_t fileLength)
{
    m_report.fileLength = fileLength >= 0 ? fileLength : length;

    if (length < headerSize)
        return fail (buffer, UpdParseReport::truncatedHeader, -1);

    const char* expected = modelName != nullptr ? reinterpret_cast<const char*> (modelName) : "";
    m_systemVersion = (buffer[20] - 48) * 100 + (buffer[21] - 48) * 10 + (buffer[22] - 48);

    int64_t p = headerSize;
    for (int i = 0; i < numberOfFirmware; ++i)
    {
        if (p + recordHeaderSize > length)
            return fail (buffer, UpdParseReport::truncatedRecord, i);

        const unsigned char* record = buffer + p;
        // strncmp, not memcmp: an expected string shorter than 7 bytes must not be read past
        // its end; its terminator then has to match too.
        if (std::strncmp (reinterpret_cast<const char*> (record), expected, modelNameLength) != 0)
        {
            m_report.foundModel = printableBytes (record, modelNameLength);
            m_report.expectedModel = printableBytes (reinterpret_cast<const unsigned char*> (expected),
                                                     (int) ::strnlen (expected, modelNameLength));
            return fail (buffer, UpdParseReport::modelName, i);
        }

        FirmwareInfo& info = m_firmware[i];
        info.cpuId = _cpuId[i];
        info.version = (uint16_t) (ConvertAsciiToHex (record[20]) * 4096 + ConvertAsciiToHex (record[21]) * 256
                                   + ConvertAsciiToHex (record[22]) * 16 + ConvertAsciiToHex (record[23]));
        info.isUpdate = record[15] == 0x59;
        info.size = readUint32LE (record + 32);

        if (p + recordHeaderSize + info.size + crcSize > length)
        {
            m_report.declaredSize = info.size;
            return fail (buffer, UpdParseReport::truncatedData, i);
        }

        const unsigned char* data = record + recordHeaderSize;
        info.crc = calcCRC16 (data, (long) info.size);
        const auto stored = (uint16_t) (data[info.size] | (data[info.size + 1] << 8));

#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
        if (stored != info.crc)
        {
            m_report.storedCrc = stored;
            m_report.computedCrc = info.crc;
            return fail (buffer, UpdParseReport::crcMismatch, i);
        }
#else
        // The fuzz build skips the compare but still keeps the stored CRC, so that the read
        // is not optimised away and the sanitizer checks those two bytes lie inside the file.
        m_report.storedCrc = stored;
#endif
        info.data = data;
        p += info.size + recordHeaderSize + crcSize;
    }

    const int result = length - 302;
    if (result == 0)
    {
        // Every record was read, so the table stays for the tools to show; the buffer goes,
        // and with it the (empty) images' data pointers.
        delete[] buffer;
        for (auto& info : m_firmware)
            info.data = nullptr;
        m_report.failure = UpdParseReport::noImageData;
        return 0;
    }

    m_fileData = buffer;
    return result;
}

//==============================================================================
const char* UpdManager::getCpuName (int cpuId)
{
    if (cpuId < 1 || cpuId > numberOfFirmware)
        return "";
    return cpuNames[cpuId - 1];
}

unsigned char UpdManager::ConvertAsciiToHex (unsigned char c)
{
    const bool isDigit = c >= '0' && c <= '9';
    const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (! isDigit && ! isLetter)
        return 0;
    if (isDigit)
        return (unsigned char) (c - 48);

    const unsigned char lower = (c >= 'A' && c <= 'Z') ? (unsigned char) (c + 32) : c;
    if (lower >= 'a' && lower <= 'f')
        return (unsigned char) (lower - 'a' + 10);
    return 0;
}

uint16_t UpdManager::calcCRC16 (const unsigned char* data, long length)
{
    return calcCRC16 (data, length, 0);
}

uint16_t UpdManager::calcCRC16 (const unsigned char* data, long length, uint16_t crcSoFar)
{
    uint16_t crc = crcSoFar;
    for (long i = 0; i < length; ++i)
    {
        crc ^= (uint16_t) (data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (uint16_t) ((crc << 1) ^ 0x1021) : (uint16_t) (crc << 1);
    }
    return crc;
}
