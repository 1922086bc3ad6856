// Fuzz target of the emulator's two parsers of outside input: the option string (from the
// command line) and the host's output reports (from a real host when the model runs on a USB
// gadget). The first byte picks which one the rest of the input goes to.
#include "ControllerModel.h"
#include "EmulatorOptions.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    const auto selector = data[0];
    ++data;
    --size;

    if ((selector & 1) == 0)
    {
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
        EmulatorOptions options;
        juce::String error;
        if (EmulatorOptions::parse (text, options, error))
        {
            // What toString writes must parse again to the same options.
            EmulatorOptions again;
            if (! EmulatorOptions::parse (options.toString(), again, error) || again.toString() != options.toString())
                std::abort();
        }
        else if (error.isEmpty())
        {
            std::abort();   // every refusal says why
        }
        return 0;
    }

    // The host's side: a run of 64-byte requests into a controller in update mode, with a few
    // settings taken from the selector; the clock is not started, answers only queue up.
    EmulatorOptions options;
    options.updateMode = (selector & 2) != 0;
    options.interim = (selector >> 2) & 3;
    options.busy = (selector >> 4) & 3;
    options.refuse = (selector >> 6) & 3;
    ControllerModel model (options);

    for (size_t offset = 0; offset < size; offset += ControllerModel::reportSize)
    {
        const auto length = juce::jmin ((size_t) ControllerModel::reportSize, size - offset);
        if (! model.receiveOutputReport (data + offset, length))
            std::abort();   // attached and at most 64 bytes: always taken
    }

    for (const auto& image : model.getReceivedImages())
        if (image.first < 1 || image.first > 7 || image.second.getSize() > 0xFFFFFF)
            std::abort();
    return 0;
}
