/*
    What ConsoleText does alike on every system: lines, the error-line sink, and the routing of
    std::cout and std::cerr. Each system's file writes the text (ConsoleText_posix.cpp,
    ConsoleText_windows.cpp).
*/
#include "ConsoleText.h"

#include <cstdarg>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace
{
    std::mutex& sinkLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::function<void (const std::string&)>& sink()
    {
        static std::function<void (const std::string&)> s;
        return s;
    }

    void toSink (const std::string& line)
    {
        // A sink that writes to standard error itself does not see its own lines.
        thread_local bool inSink = false;
        if (inSink)
            return;
        inSink = true;
        {
            const std::lock_guard<std::mutex> l (sinkLock());
            if (sink())
                sink() (line);
        }
        inSink = false;
    }

    /** A stream buffer that writes through ConsoleText: text as it is flushed, and each
        complete line to the sink when it is the error stream. */
    class RoutedBuffer : public std::streambuf
    {
    public:
        explicit RoutedBuffer (std::FILE* stream) : m_stream (stream) {}

    protected:
        int_type overflow (int_type c) override
        {
            if (traits_type::eq_int_type (c, traits_type::eof()))
                return traits_type::not_eof (c);
            const char ch = traits_type::to_char_type (c);
            std::string text, line;
            {
                const std::lock_guard<std::mutex> l (m_lock);
                m_pending += ch;
                m_line += ch;
                if (ch != '\n')
                    return c;
                text.swap (m_pending);
                line.swap (m_line);
            }
            // Outside the lock: a sink may itself write to the stream.
            ConsoleText::write (m_stream, text);
            if (m_stream == stderr)
                toSink (line.substr (0, line.size() - 1));
            return c;
        }

        std::streamsize xsputn (const char* text, std::streamsize count) override
        {
            for (std::streamsize i = 0; i < count; ++i)
                overflow (traits_type::to_int_type (text[i]));
            return count;
        }

        int sync() override
        {
            // std::cerr flushes after every insertion: what is there goes out, the line waits
            // for its end before the sink sees it.
            std::string text;
            {
                const std::lock_guard<std::mutex> l (m_lock);
                text.swap (m_pending);
            }
            if (! text.empty())
                ConsoleText::write (m_stream, text);
            return 0;
        }

    private:
        std::FILE* const m_stream;
        std::mutex m_lock;
        std::string m_pending, m_line;
    };
}

void ConsoleText::writeLine (std::FILE* stream, const std::string& text)
{
    write (stream, text + "\n");
    if (stream == stderr)
        toSink (text);
}

void ConsoleText::print (std::FILE* stream, const char* format, ...)
{
    va_list arguments;
    va_start (arguments, format);
    va_list again;
    va_copy (again, arguments);
    const int length = std::vsnprintf (nullptr, 0, format, arguments);
    va_end (arguments);
    std::string text (length > 0 ? (size_t) length : 0, '\0');
    if (length > 0)
        std::vsnprintf (&text[0], text.size() + 1, format, again);
    va_end (again);

    write (stream, text);
    if (stream == stderr)
        for (size_t start = 0, end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1)
            toSink (text.substr (start, end - start));
}

void ConsoleText::setErrorLineSink (std::function<void (const std::string&)> newSink)
{
    const std::lock_guard<std::mutex> l (sinkLock());
    sink() = std::move (newSink);
}

void ConsoleText::routeStandardStreams()
{
    // Made once and never destroyed: the streams may be written to until the very end.
    static auto* out = new RoutedBuffer (stdout);
    static auto* err = new RoutedBuffer (stderr);
    std::cout.rdbuf (out);
    std::cerr.rdbuf (err);
}
