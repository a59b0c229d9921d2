/*
 * Escapes a text for a script string literal in one pass. Characters that need no escape are
 * gathered into runs, and each run is appended with a single call when an escape, or the end of
 * the text, interrupts it.
 */
#include "bridge/scriptstring.h"

void appendForScriptString(QString &script, const QString &text)
{
    const QChar *data = text.constData();
    const int size = text.size();
    int runStart = 0;
    for (int i = 0; i < size; ++i) {
        QLatin1String escape;
        // Both quote characters are escaped, so the result fits inside either kind of quotes.
        // Other control characters, such as tab, pass unchanged.
        switch (data[i].unicode()) {
        case '\r':
            escape = QLatin1String("\\r");
            break;
        case '\n':
            escape = QLatin1String("\\n");
            break;
        case '\\':
            escape = QLatin1String("\\\\");
            break;
        case '"':
            escape = QLatin1String("\\\"");
            break;
        case '\'':
            escape = QLatin1String("\\'");
            break;
        // The script engine ends a string literal at these two as well.
        case 0x2028:
            escape = QLatin1String("\\u2028");
            break;
        case 0x2029:
            escape = QLatin1String("\\u2029");
            break;
        default:
            // Leaves the run open; the character is copied later as part of it.
            continue;
        }
        // For a"b: at i = 1 this appends "a", then \", and moves runStart to 2. The tail call then
        // appends "b", giving a\"b.
        script.append(data + runStart, i - runStart);
        script += escape;
        runStart = i + 1;
    }
    // Appends the last run, or the whole text when nothing needed escaping.
    script.append(data + runStart, size - runStart);
}

QString escapeForScriptString(const QString &text)
{
    QString escaped;
    // The extra 8 leaves room for a few escapes; append grows the string beyond that.
    escaped.reserve(text.size() + 8);
    appendForScriptString(escaped, text);
    return escaped;
}
