#pragma once

#include <httplib.h>

#include <string>

// Answers that are no document, for GET and POST alike:
//   /moved/<code>   a redirect with that code to target, with a small HTML body as servers send
//   /loop           a redirect to itself, without end
//   /status/<code>  that status and no Location; a 206 carries a part of a file, as for a range
void serveRedirects(httplib::Server &server, const std::string &target);
