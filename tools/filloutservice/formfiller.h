#pragma once

#include "tools/filloutservice/fillrequest.h"

#include <filesystem>
#include <string>

struct FilledDocument
{
    std::string pdf;
    int fieldsSet = 0;      // form fields that received a value, over all templates
    int namesUnmatched = 0; // field names of the request that no template has
};

// Reads the request's templates from the folder, sets their form fields from the request's
// values, generates the fields' appearances and joins the templates in the request's order.
// A template that does not exist is a 404; one that cannot be read or filled is a 500.
//
// The joined document keeps its form: the first template stays as it is and the pages of
// each further template are added with their fields, which qpdf renames where their names
// are taken already (a second "name" becomes "name+1"), so every field keeps its own
// value and appearance.
bool fillTemplates(const std::filesystem::path &folder, const FillRequest &request, FilledDocument &document,
                   RequestError &error);
