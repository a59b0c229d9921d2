// Preloaded into a program under test: the process is killed as it renames a file onto the
// path that KILL_ON_RENAME_TO names, the moment between writing a replacement beside a file
// and putting it in the file's place.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

int rename(const char *from, const char *to)
{
    const char *target = getenv("KILL_ON_RENAME_TO");
    if (target && to && strcmp(to, target) == 0)
        raise(SIGKILL);
    int (*next)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    return next ? next(from, to) : -1;
}
