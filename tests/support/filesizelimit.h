#pragma once

#include <sys/resource.h>

// A full disk as the process sees it, while the object lives: writes beyond the given file
// size fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit saved = {};
    void (*savedHandler)(int) = nullptr;
};
