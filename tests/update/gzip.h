#pragma once

#include <QByteArray>

// The data as one gzip member, made with zlib; name and comment go into the header when given,
// and extra adds an FEXTRA field, headerCrc the header's CRC.
QByteArray gzipped(const QByteArray &data, const QByteArray &name = QByteArray(),
                   const QByteArray &comment = QByteArray(), const QByteArray &extra = QByteArray(),
                   bool headerCrc = false);
