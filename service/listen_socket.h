#pragma once

#include <httplib.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>

namespace kelvora::service {

// The listening socket's options. cpp-httplib's default sets SO_REUSEPORT,
// with which a second server binds a port that is already served and the
// kernel splits the connections between the two. SO_REUSEADDR alone lets a
// restart bind at once while old connections linger, yet still refuses a
// port somebody listens on.
inline void exclusiveListenOptions(int sock)
{
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// cpp-httplib listens with a backlog of 5. In a burst of connections
// (hundreds of idle ones from an attacker, or clients coming back after an
// outage) every connection beyond it waits for the kernel's retry of the
// handshake, a second or more. listen() again on a socket that listens
// only widens its queue.
inline bool widenListenQueue(int sock) { return ::listen(sock, SOMAXCONN) == 0; }

// Why binding `address`:`port` failed, for the operator; `bindErrno` is errno
// right after the failed bind.
inline std::string bindFailure(const std::string& address, int port, int bindErrno)
{
    const std::string where = address + ":" + std::to_string(port);
    if (bindErrno == EADDRINUSE) return where + " is already in use (is another instance serving it?)";
    return "cannot bind " + where;
}

} // namespace kelvora::service
