#pragma once

#include <httplib.h>

#include <filesystem>

// Makes the server the fill-out service for the templates in the folder: POST requests with
// a multipart/form-data body are answered with the filled PDF, every error answer says what
// went wrong, bodies are limited, and each request writes one line to standard error.
void serveFillouts(httplib::Server &server, const std::filesystem::path &templateFolder);
