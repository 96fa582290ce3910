// The shape the fuzz targets give their input: a first byte of switches,
// then the elements of an argument vector separated by zero bytes.
#ifndef ZRFUZZINPUT_H
#define ZRFUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zrfuzz {

// Elements beyond this many are dropped, so that one input stays fast.
const std::size_t kMaxElements = 512;

// An argument vector of its own copies: argv() lives as long as the object,
// with a null pointer after the last element.
class ArgVector {
public:
    explicit ArgVector(std::vector<std::string> elements) : m_elements(std::move(elements))
    {
        for (std::string& e : m_elements)
            m_argv.push_back(&e[0]);
        m_argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_elements.size()); }
    char** argv() { return m_argv.data(); }
    const std::vector<std::string>& elements() const { return m_elements; }

private:
    std::vector<std::string> m_elements;
    std::vector<char*> m_argv;
};

// The input after its first `skip` bytes, split at every zero byte. An empty
// rest gives no element; a trailing zero byte gives no empty last element.
inline std::vector<std::string> splitElements(const uint8_t* data, std::size_t size, std::size_t skip)
{
    std::vector<std::string> out;
    if (size <= skip)
        return out;
    std::string current;
    for (std::size_t i = skip; i < size && out.size() < kMaxElements; ++i) {
        if (data[i] == 0) {
            out.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty() && out.size() < kMaxElements)
        out.push_back(current);
    return out;
}

// `dir` made afresh and empty (whatever an earlier run left there is gone);
// false when it cannot be made. libFuzzer ends without running exit
// handlers, so the fuzz targets keep their files in the build tree.
inline bool freshDirectory(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return std::filesystem::create_directories(dir, ec) && !ec;
}

// Byte `index` of the input, or 0 beyond its end.
inline uint8_t byteAt(const uint8_t* data, std::size_t size, std::size_t index)
{
    return index < size ? data[index] : 0;
}

}  // namespace zrfuzz

#endif
