#pragma once

#include <chrono>
#include <cstddef>

namespace kelvora::service {

// What one client may take of the service's connections before a request
// reaches a worker. Connections wait for their handshake and their request
// without a thread, each step under a deadline of its own, so slow or silent
// clients cost a socket and a little memory, never a worker.
struct ConnectionLimits {
    int perAddress = 128;                          // open connections of one client address (several users may share one)
    int total = 768;                               // open connections in all
    std::size_t headBytes = 64 * 1024;             // request line and headers together
    std::chrono::milliseconds handshake{5'000};    // from accept to the end of the TLS handshake
    std::chrono::milliseconds head{10'000};        // from ready (or the first byte after idling) to the blank line
    std::chrono::milliseconds body{30'000};        // from the blank line to the last byte of the body
    std::chrono::milliseconds idle{5'000};         // between requests on one connection
    std::chrono::milliseconds send{30'000};        // to hand an answer to a client
};

} // namespace kelvora::service
