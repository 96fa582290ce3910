// Test support: what the code under test prints on standard output or
// standard error, caught at the descriptor (C stdio, iostreams and direct
// writes alike).
//
//   zrtest::OutputCapture out(zrtest::OutputCapture::Stdout);
//   codeThatPrints();
//   EXPECT_EQ("...", out.text());   // ends the capture
//
// Part of `zr_test_support`. Not for several threads at once: the capture
// holds the process's descriptor until text() or destruction.
#ifndef ZRTESTOUTPUT_H
#define ZRTESTOUTPUT_H

#include <string>

namespace zrtest {

class OutputCapture {
public:
    enum Stream { Stdout = 1, Stderr = 2 };
    // Sends `stream` into a temporary file from now on. Throws
    // std::runtime_error when the file cannot be made.
    explicit OutputCapture(Stream stream);
    // Ends the capture (when text() did not).
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Ends the capture, gives the stream back, and returns what was written
    // meanwhile. Later calls return the same text.
    std::string text();

private:
    void restore();

    int m_stream;
    int m_saved = -1;  // the stream's descriptor before the capture
    int m_file = -1;   // the temporary file
    bool m_done = false;
    std::string m_text;
};

}  // namespace zrtest

#endif
