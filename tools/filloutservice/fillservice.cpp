#include "tools/filloutservice/fillservice.h"

#include "tools/filloutservice/fillrequest.h"
#include "tools/filloutservice/formfiller.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

constexpr std::size_t maximumBodyMiB = 64;

// What became of the request, for the log line that the server writes on the same thread
// once the answer is sent. The answer's body cannot tell: it may be compressed by then.
thread_local std::string requestOutcome;

void answerError(httplib::Response &response, const RequestError &error)
{
    response.status = error.status;
    response.set_content(error.message + "\n", "text/plain; charset=utf-8");
    requestOutcome = error.message;
}

bool collectParts(const httplib::Request &request, Parts &parts, RequestError &error)
{
    if (!request.is_multipart_form_data()) {
        error = {400, "expected a multipart/form-data body with the parts \"templates\" and \"fields\""};
        return false;
    }
    for (const auto &entry : request.files) {
        if (!parts.emplace(entry.first, entry.second.content).second) {
            error = {400, "part \"" + entry.first + "\" appears more than once"};
            return false;
        }
    }
    return true;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string summary(const FillRequest &request, const FilledDocument &document,
                    std::chrono::steady_clock::duration elapsed)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return std::to_string(document.pdf.size()) + " bytes, templates " + joined(request.templateFiles) + "; "
        + std::to_string(document.fieldsSet) + " fields set, " + std::to_string(document.namesUnmatched)
        + " names unmatched; " + std::to_string(request.diagrams) + " diagrams and " + std::to_string(request.overlays)
        + " overlays ignored; " + std::to_string(milliseconds) + " ms";
}

void fillout(const std::filesystem::path &folder, const httplib::Request &httpRequest, httplib::Response &response)
{
    const auto started = std::chrono::steady_clock::now();
    Parts parts;
    FillRequest request;
    RequestError error;
    if (!collectParts(httpRequest, parts, error) || !parseFillRequest(parts, request, error)) {
        answerError(response, error);
        return;
    }
    FilledDocument document;
    bool filled = false;
    {
        // qpdf makes no promise for separate documents used on several threads at once
        // (it keeps process-wide state such as its logger), so documents are built one at
        // a time while the server goes on receiving and sending on its other threads.
        static std::mutex oneDocumentAtATime;
        const std::lock_guard<std::mutex> lock(oneDocumentAtATime);
        filled = fillTemplates(folder, request, document, error);
    }
    if (!filled) {
        answerError(response, error);
        return;
    }
    response.set_content(document.pdf, "application/pdf");
    requestOutcome = summary(request, document, std::chrono::steady_clock::now() - started);
}

// Field values are personal data: the log names templates and counts, never values.
void logRequest(const httplib::Request &request, const httplib::Response &response)
{
    std::fprintf(stderr, "%s %s %s %d: %s\n", request.remote_addr.c_str(), request.method.c_str(), request.path.c_str(),
                 response.status, requestOutcome.c_str());
    requestOutcome.clear();
}

// Answers that the server library makes itself (no route, body too large, unreadable
// multipart body) come without a text; every error answer says what went wrong.
httplib::Server::HandlerResponse explainError(const httplib::Request &, httplib::Response &response)
{
    if (!response.body.empty())
        return httplib::Server::HandlerResponse::Unhandled;
    if (response.status == 413)
        answerError(response, {413, "request body too large: at most " + std::to_string(maximumBodyMiB) + " MiB"});
    else
        answerError(response,
                    {response.status,
                     "this service answers POST requests with a multipart/form-data "
                     "body with the parts \"templates\" and \"fields\""});
    return httplib::Server::HandlerResponse::Handled;
}

} // namespace

void serveFillouts(httplib::Server &server, const std::filesystem::path &templateFolder)
{
    server.set_payload_max_length(maximumBodyMiB * 1024 * 1024);
    server.Post(".*", [templateFolder](const httplib::Request &request, httplib::Response &response) {
        fillout(templateFolder, request, response);
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse(explainError));
    server.set_logger(logRequest);
}
