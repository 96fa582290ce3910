// The client side of the hosts' control sockets (zrsfwhost-<pid>.ctl in the
// private folder of a user's sockets): find this machine's hosts, pick one
// by pid or name, ask it one JSON request. Shared by zrsfwctl and zrsfwweb.
#ifndef ZRSFWCTLCLIENT_H
#define ZRSFWCTLCLIENT_H

#include <QJsonObject>
#include <QString>

#include <string>
#include <vector>

namespace zrctl {

// How long a host may take to answer; a reload waits for the reload. A
// host found in the folder has less time to say who it is, so that one
// that hangs (or is stopped) delays the others little.
const int kAnswerMs = 10000;
const int kHelloMs = 2000;
const int kReloadAnswerMs = 65000;

// One control socket found, and what its host said to hello.
struct Host {
    std::string socket;
    QJsonObject identity;  // the answer's "host"
};

// Asks the host at `socket` `request`; false with the reason in `why` when
// it cannot be reached or its answer is no JSON object. `reached` tells
// whether anything listened there (a socket left by a host that ended does
// not).
bool ask(const std::string& socket, const QJsonObject& request, int timeoutMs, QJsonObject& answer, QString& why,
         bool* reached = nullptr);

// Whose hosts to look for: the user's own only, or for root every user's.
enum class Reach { OwnUser, EveryUserForRoot };

// The folders to look into: the user's own; with EveryUserForRoot, when
// the user is root, every user's too.
std::vector<std::string> folders(Reach reach);

// The hosts that answer hello, by pid. Those that cannot be asked although
// something listens are told on standard error as "<command> error ...";
// sockets left behind by hosts that ended are passed over.
std::vector<Host> findHosts(const char* command, Reach reach);

// The host that `which` names (a pid or a name); false with the reason.
bool pickHost(const std::vector<Host>& hosts, const QString& which, Host& picked, QString& why);

}  // namespace zrctl

#endif
