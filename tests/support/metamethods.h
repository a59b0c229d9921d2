#pragma once

#include <QByteArrayList>
#include <QMetaMethod>
#include <QMetaObject>

// The signatures of the methods a class declares itself (not those it inherits) of one kind
// and access, in the order of its meta-object.
QByteArrayList ownMethods(const QMetaObject &metaObject, QMetaMethod::MethodType type, QMetaMethod::Access access);
