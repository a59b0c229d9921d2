#pragma once

#include <QString>

// Appends the text as a double-quoted (or single-quoted) script string literal holds it
// unchanged, without the quotes.
void appendForScriptString(QString &script, const QString &text);

// The text of a double-quoted (or single-quoted) script string literal holding the text unchanged.
QString escapeForScriptString(const QString &text);
