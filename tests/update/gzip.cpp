/*
 * Builds one gzip member in memory for tests, with each optional header field present or absent on
 * request, so that header parsing can be checked against every layout.
 */
#include "tests/update/gzip.h"

#include <zlib.h>

QByteArray gzipped(const QByteArray &data, const QByteArray &name, const QByteArray &comment, const QByteArray &extra,
                   bool headerCrc)
{
    z_stream stream{};
    // Window bits 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateSetHeader keeps non-const pointers that are read while deflate writes the header, so
    // the fields are copied into locals that outlive that call.
    QByteArray nameText = name;
    QByteArray commentText = comment;
    QByteArray extraBytes = extra;
    gz_header header{};
    header.name = name.isNull() ? Z_NULL : reinterpret_cast<Bytef *>(nameText.data());
    header.comment = comment.isNull() ? Z_NULL : reinterpret_cast<Bytef *>(commentText.data());
    header.extra = extra.isNull() ? Z_NULL : reinterpret_cast<Bytef *>(extraBytes.data());
    header.extra_len = static_cast<uInt>(extra.size());
    header.hcrc = headerCrc ? 1 : 0;
    header.os = 3;
    deflateSetHeader(&stream, &header);
    // A single Z_FINISH call has to finish the stream, so the buffer takes deflate's bound plus
    // room for the header fields. If it were too short, the result would not be Z_STREAM_END and
    // the function would return an empty array.
    QByteArray output(int(deflateBound(&stream, uLong(data.size()))) + 1024 + name.size() + comment.size()
                          + extra.size(),
                      Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = deflate(&stream, Z_FINISH);
    output.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? output : QByteArray();
}
