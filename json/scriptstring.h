#pragma once

#include <QString>

// The text of a double-quoted (or single-quoted) script string literal holding the text unchanged.
QString escapeForScriptString(const QString &text);
