#include "bridge/eventscript.h"

#include "bridge/scriptstring.h"
#include "json/jsontext.h"
#include "logging/secretmask.h"

#include <QDebug>

namespace {

void appendCall(QString &script, const QString &name)
{
    script += QLatin1String("triggerApplicationEvent(\"");
    appendForScriptString(script, name);
    script += QLatin1Char('"');
}

} // namespace

bool appendApplicationEventScript(QString &script, const QString &name, const QVariant &data)
{
    const int size = script.size();
    appendCall(script, name);
    if (data.isValid()) {
        script += QLatin1String(", ");
        if (!JsonText::appendTo(script, data)) {
            script.truncate(size);
            return false;
        }
    }
    script += QLatin1String(");");
    return true;
}

QString applicationEventScript(const QString &name, const QVariant &data)
{
    // One text from start to end, with room for a small event: the name is escaped and the
    // data's JSON written into it directly.
    QString script;
    script.reserve(256 + name.size());
    if (appendApplicationEventScript(script, name, data))
        return script;
    qDebug() << "Could not serialize" << maskSecrets(data);
    appendApplicationEventScript(script, name, QVariant());
    return script;
}
