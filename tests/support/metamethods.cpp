/*
 * Walks a meta-object's methods from methodOffset(), which skips those of base classes, and keeps
 * the signatures that match both the method type and the access.
 */
#include "tests/support/metamethods.h"

QByteArrayList ownMethods(const QMetaObject &metaObject, QMetaMethod::MethodType type, QMetaMethod::Access access)
{
    QByteArrayList signatures;
    for (int i = metaObject.methodOffset(); i < metaObject.methodCount(); ++i) {
        const QMetaMethod method = metaObject.method(i);
        if (method.methodType() == type && method.access() == access)
            signatures.append(method.methodSignature());
    }
    return signatures;
}
