/*
    Writes the made-up firmware images that the build packs into the sample update file:
    each NAME=SIZE argument gives OUTDIR/NAME.bin with SIZE pseudo-random bytes. The sequence
    is seeded from the name, so every build writes the same bytes.
*/
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // FNV-1a over the name: a stable seed that differs per image.
    uint32_t seedOf (const std::string& name)
    {
        uint32_t h = 2166136261u;
        for (unsigned char c : name)
            h = (h ^ c) * 16777619u;
        return h != 0 ? h : 1;
    }

    // xorshift32: enough to make images that do not compress to nothing and whose CRCs differ.
    uint32_t next (uint32_t& state)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
}

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: kvx_upd_sample_images OUTDIR NAME=SIZE...\n");
        return 64;
    }
    const std::string dir = argv[1];

    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto eq = arg.find ('=');
        char* end = nullptr;
        errno = 0;
        const unsigned long size = eq == std::string::npos ? 0 : std::strtoul (arg.c_str() + eq + 1, &end, 10);
        if (eq == std::string::npos || eq == 0 || end == nullptr || *end != '\0' || errno != 0 || size > (1u << 24))
        {
            std::fprintf (stderr, "kvx_upd_sample_images: bad argument '%s' (expected NAME=SIZE, SIZE at most 16 MiB)\n", arg.c_str());
            return 64;
        }

        const std::string name = arg.substr (0, eq);
        uint32_t state = seedOf (name);
        std::vector<unsigned char> bytes (size);
        for (auto& b : bytes)
            b = (unsigned char) (next (state) >> 24);

        const std::string path = dir + "/" + name + ".bin";
        FILE* f = std::fopen (path.c_str(), "wb");
        if (f == nullptr)
        {
            std::fprintf (stderr, "kvx_upd_sample_images: cannot write %s: %s\n", path.c_str(), std::strerror (errno));
            return 1;
        }
        const bool ok = bytes.empty() || std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose (f) != 0 || ! ok)
        {
            std::fprintf (stderr, "kvx_upd_sample_images: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
