/*
 * Registers three regex routes on an httplib server, each under both GET and POST with the same
 * handler, answering with redirects or bare statuses.
 */
#include "tests/support/redirectroutes.h"

void serveRedirects(httplib::Server &server, const std::string &target)
{
    const httplib::Server::Handler moved = [target](const httplib::Request &request, httplib::Response &response) {
        // matches[1] is the digits the route pattern captured, so /moved/307 answers 307 with
        // Location set to target.
        response.status = std::stoi(request.matches[1]);
        response.set_header("Location", target);
        response.set_content("<html><body>Moved</body></html>", "text/html");
    };
    const httplib::Server::Handler loop = [](const httplib::Request &, httplib::Response &response) {
        response.status = 302;
        response.set_header("Location", "/loop");
        response.set_content("<html><body>Moved</body></html>", "text/html");
    };
    const httplib::Server::Handler status = [](const httplib::Request &request, httplib::Response &response) {
        response.status = std::stoi(request.matches[1]);
        // A 206 claims the first 10 of 1000 bytes and its body is exactly those 10 bytes; 204 and
        // 205 get no body at all.
        if (response.status == 206) {
            response.set_header("Content-Range", "bytes 0-9/1000");
            response.set_content("%PDF-1.4\n%", "application/pdf");
        } else if (response.status != 204 && response.status != 205) {
            response.set_content("<html><body>No document</body></html>", "text/html");
        }
    };
    // Each pair is added under both methods, so a POST sees the same answer as a GET.
    for (const auto &[pattern, handler] :
         {std::pair{R"(/moved/(\d+))", moved}, std::pair{"/loop", loop}, std::pair{R"(/status/(\d+))", status}}) {
        server.Get(pattern, handler);
        server.Post(pattern, handler);
    }
}
