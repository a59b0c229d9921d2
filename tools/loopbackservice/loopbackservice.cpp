#include "tools/loopbackservice/loopbackservice.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>

bool readPort(const std::string &text, int &port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

int bindLoopback(httplib::Server &server, int port, const char *name, const std::string &detail)
{
    // A client that goes away while its answer is sent must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // The library's default, SO_REUSEPORT, would let a second service share a port that is
    // taken, each getting some of the requests; a taken port must fail the start instead.
    // Accepted connections inherit TCP_NODELAY: the answer's header and body go out in
    // separate writes, and without it the body waits for the client's delayed ACK.
    server.set_socket_options([](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    const char host[] = "127.0.0.1";
    const int requested = port;
    if (port == 0)
        port = server.bind_to_any_port(host);
    else if (!server.bind_to_port(host, port))
        port = -1;
    if (port < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s:%d\n", name, host, requested);
        return -1;
    }
    std::fprintf(stderr, "%s listening on http://%s:%d/%s\n", name, host, port, detail.c_str());
    return port;
}
