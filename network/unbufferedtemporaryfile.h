#pragma once

#include <QTemporaryFile>

// A temporary file whose writes go straight to the system. Qt's buffered flush takes a
// short write (a full disk) for success; unbuffered, write() returns the short count.
class UnbufferedTemporaryFile : public QTemporaryFile
{
public:
    using QTemporaryFile::QTemporaryFile;

    bool openUnbuffered() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};
