// The host's control endpoint: a Unix stream socket in the process's
// private folder (the one its ORB keeps its own Unix socket in), reachable
// by the host's own user and root only, never over a network.
//
// One request per connection: the peer writes one JSON object on one line
// (at most kMaxRequest bytes), the host answers one JSON object on one line
// and closes. A peer of another user (SO_PEERCRED) is answered
//   {"ok":false,"error":"refused: ..."}
// and nothing it sent is read. A peer that sends no whole line within
// kRequestMs, or too long a one, is answered with an error too. Peers are
// served one after the other, on one thread of the endpoint's own.
#ifndef ZRSFWHOSTCONTROL_H
#define ZRSFWHOSTCONTROL_H

#include <QJsonObject>

#include <functional>
#include <sys/types.h>
#include <string>
#include <thread>

namespace zrhost {

// The prefix and suffix every control socket name has.
inline constexpr char kControlPrefix[] = "zrsfwhost-";
inline constexpr char kControlSuffix[] = ".ctl";
// The name of the control socket of the host with process id `pid`, in the
// private folder: zrsfwhost-<pid>.ctl.
inline std::string controlSocketName(long pid)
{
    return kControlPrefix + std::to_string(pid) + kControlSuffix;
}
// The process id of the control socket file name `name`; 0 for any other
// name.
pid_t controlSocketOwner(const char* name);

// Bounds of the protocol, for both ends.
constexpr std::size_t kMaxRequest = 4096;          // bytes of a request line
constexpr std::size_t kMaxAnswer = 4 * 1024 * 1024;  // bytes of an answer line
constexpr int kRequestMs = 2000;                   // for the peer to send its line / take the answer

class ZrHostControl {
public:
    // Answers one request; runs on the endpoint's thread. Must not throw.
    typedef std::function<QJsonObject(const QJsonObject& request)> Handler;

    ZrHostControl() = default;
    // stop().
    ~ZrHostControl();
    ZrHostControl(const ZrHostControl&) = delete;
    ZrHostControl& operator=(const ZrHostControl&) = delete;

    // Listens on `path` (mode 0600; a socket already there is replaced) and
    // serves requests with `handler` on a thread of its own. False, with
    // the reason in `why`, when the socket or the thread cannot be made.
    bool start(const std::string& path, Handler handler, std::string& why);
    // Ends the thread after the request it serves, and removes the socket.
    // Nothing when not started. Afterwards no handler call runs.
    void stop();

private:
    void run();
    void serve(int peer);

    std::string m_path;
    Handler m_handler;  // set by start, before the thread runs
    int m_listen = -1;
    int m_wake[2] = {-1, -1};  // written by stop to end the thread
    std::thread m_thread;
};

}  // namespace zrhost

#endif
