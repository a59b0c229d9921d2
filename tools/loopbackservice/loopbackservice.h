#pragma once

#include <httplib.h>

#include <string>

// What the reference services share: they listen on 127.0.0.1 only, on a port given on the
// command line (0 picks a free one), and announce where they listen on standard error.

// Reads a port number 0..65535 from a command-line argument.
bool readPort(const std::string &text, int &port);

// Binds the server to 127.0.0.1:port and prints "<name> listening on http://127.0.0.1:<port>/"
// followed by detail. The port bound, or -1 after a message when it cannot be had. Then call
// server.listen_after_bind().
int bindLoopback(httplib::Server &server, int port, const char *name, const std::string &detail);
