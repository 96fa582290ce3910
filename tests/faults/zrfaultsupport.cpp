/*
 * Reads a child's memory figures from /proc and sends a shell its commands as one batch, pairing
 * answers with commands by position alone.
 */
#include "zrfaultsupport.h"

#include <fstream>

namespace zrfault {

namespace {

long statusKb(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon makes the whole field name match; stol skips the padding and stops at the
        // unit, so "VmRSS:   1234 kB" gives 1234.
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    // Also reached for a zombie, whose status has no Vm lines.
    return -1;
}

}  // namespace

long residentKb(pid_t pid)
{
    return statusKb(pid, "VmRSS");
}

long peakResidentKb(pid_t pid)
{
    return statusKb(pid, "VmHWM");
}

std::vector<std::string> askAll(zrtest::ClientShell& shell, const std::vector<std::string>& commands, int answerMs)
{
    std::string text;
    for (const std::string& c : commands)
        text += c + "\n";
    std::vector<std::string> answers;
    // The write keeps the shell's output flowing, so a large batch cannot
    // block both sides.
    if (!shell.process().write(text, zrtest::kStartMs + static_cast<int>(commands.size()) * 10))
        return answers;
    std::string line;
    // The count is tested first, so no read waits after the last answer.
    while (answers.size() < commands.size() && shell.process().readLine(line, answerMs))
        answers.push_back(line);
    return answers;
}

}  // namespace zrfault
