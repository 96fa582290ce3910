// Output capture; see zrtestoutput.h.
#include "zrtestoutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace zrtest {

namespace {

// Everything buffered for `stream` goes out before its descriptor changes.
void flush(int stream)
{
    // The iostream goes first: std::cout may hand its text to stdio, whose buffer is then written
    // out by fflush().
    if (stream == OutputCapture::Stdout) {
        std::cout.flush();
        std::fflush(stdout);
    } else {
        std::cerr.flush();
        std::fflush(stderr);
    }
}

}  // namespace

OutputCapture::OutputCapture(Stream stream) : m_stream(stream)
{
    FILE* file = std::tmpfile();
    if (!file)
        throw std::runtime_error(std::string("zrtest: no file to capture output: ") + std::strerror(errno));
    // The duplicate shares its file offset with the captured stream, so restore() has to rewind
    // before it reads.
    m_file = ::dup(::fileno(file));
    std::fclose(file);  // the file lives on through m_file
    // Text printed before the capture must still reach the old destination.
    flush(m_stream);
    m_saved = ::dup(m_stream);
    if (m_file < 0 || m_saved < 0 || ::dup2(m_file, m_stream) < 0) {
        // close() may change errno, so it is kept for the message.
        const int e = errno;
        if (m_file >= 0)
            ::close(m_file);
        if (m_saved >= 0)
            ::close(m_saved);
        throw std::runtime_error(std::string("zrtest: cannot capture output: ") + std::strerror(e));
    }
}

OutputCapture::~OutputCapture()
{
    restore();
}

void OutputCapture::restore()
{
    // text() and the destructor both come here; only the first call may touch the descriptors.
    if (m_done)
        return;
    m_done = true;
    // What is still buffered belongs to the capture, so it goes out before the stream is switched
    // back.
    flush(m_stream);
    ::dup2(m_saved, m_stream);
    ::close(m_saved);
    ::lseek(m_file, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    // Reads to the end of the file; an interrupted read is repeated and adds nothing.
    while ((n = ::read(m_file, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            m_text.append(buf, static_cast<std::size_t>(n));
    ::close(m_file);
}

std::string OutputCapture::text()
{
    restore();
    return m_text;
}

}  // namespace zrtest
