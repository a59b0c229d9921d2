#pragma once

#include <map>
#include <string>
#include <vector>

// Why a request cannot be answered with a PDF: the HTTP status and the text sent with it.
struct RequestError
{
    int status = 0;
    std::string message;
};

// A field value in the two readings that form fields need. Both are fixed when the request
// is read, because the same value may meet a text field in one template and a checkbox in
// another.
struct FieldValue
{
    std::string text;     // text and choice fields, and the state name of radio buttons
    bool checked = false; // checkboxes
};

// One fill-out request as the service works on it.
struct FillRequest
{
    std::vector<std::string> templateFiles;   // file names in the template folder, in order
    std::map<std::string, FieldValue> fields; // by fully qualified field name (UTF-8)
    int diagrams = 0;                         // received entries, which this service does not draw
    int overlays = 0;
};

// The multipart parts of the request body by name.
using Parts = std::map<std::string, std::string>;

// Reads "templates" (required), "fields", "diagrams" and "overlays". Returns false with
// `error` set when the request cannot be used.
bool parseFillRequest(const Parts &parts, FillRequest &request, RequestError &error);

// The file in the template folder that a template name stands for: the name itself, with
// ".pdf" appended unless it ends with it in any case. Empty when the name is not a plain
// file name: empty, starting with ".", or holding a path separator or a control character.
std::string templateFileName(const std::string &name);
