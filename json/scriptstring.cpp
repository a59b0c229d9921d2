/*
 * Escapes text for a script string literal one character at a time: carriage return, line feed,
 * backslash, both quote kinds and the two line separators get backslash escapes, and every other
 * character is copied.
 */
#include "json/scriptstring.h"

QString escapeForScriptString(const QString &text)
{
    QString escaped;
    // The eight spare characters cover a few escapes before the result must grow.
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\r': escaped += QLatin1String("\\r"); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '"': escaped += QLatin1String("\\\""); break;
        case '\'': escaped += QLatin1String("\\'"); break;
        // The script engine ends a string literal at these two as well.
        case 0x2028: escaped += QLatin1String("\\u2028"); break;
        case 0x2029: escaped += QLatin1String("\\u2029"); break;
        default: escaped += c; break;
        }
    }
    return escaped;
}
