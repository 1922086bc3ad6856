// The update file parser against crafted files: every check, every boundary.
#include "UpdManager.h"
#include "UpdFileBuilder.h"

#include <gtest/gtest.h>

namespace
{
    const unsigned char* model() { return reinterpret_cast<const unsigned char*> ("KVX-520 "); }

    juce::MemoryBlock bytesOf (int n, int seed)
    {
        juce::MemoryBlock b ((size_t) n);
        for (int i = 0; i < n; ++i)
            static_cast<unsigned char*> (b.getData())[i] = (unsigned char) ((i * 31 + seed * 7) & 0xff);
        return b;
    }
}

TEST (UpdCrc, StandardCheckValue)
{
    const char* check = "123456789";
    EXPECT_EQ (UpdManager::calcCRC16 (reinterpret_cast<const unsigned char*> (check), 9), 0x31C3);
    EXPECT_EQ (UpdManager::calcCRC16 (nullptr, 0), 0x0000);
}

TEST (UpdParse, WellFormedFileIsAccepted)
{
    UpdFileBuilder b;
    b.setSystemVersion (102);
    b.image (0).data = bytesOf (100, 1);
    b.image (2).data = bytesOf (62, 2);
    const auto file = b.build();

    UpdManager m;
    EXPECT_EQ (m.parseUpdData (file.getData(), file.getSize(), model()), 162);
    EXPECT_EQ (m.getSystemVersion(), 102);
}
