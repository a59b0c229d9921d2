// Loads SetupBeacon.dll the way the installer does, by name at run time, and calls it.
//
//   beacon_probe <dll> send <url>             prints the result of SendStatistics(url)
//   beacon_probe <dll> send-null              the same with a null pointer
//   beacon_probe <dll> parallel <count> <url> <count> calls at once from as many threads,
//                                             one result per line
//   beacon_probe <dll> exports                "functions <n>", then "export <name>" for each
//                                             exported name and "import <dll> <function>"
//                                             for each imported function
//
// Every call checks that SendStatistics removed its argument from the stack itself, as
// __stdcall requires; a mismatch ends the probe with exit code 3.

#include "setupbeacon/sendstatistics.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

SendStatisticsFunction sendStatistics = nullptr;

int usage()
{
    std::fputs("usage: beacon_probe <dll> send <url> | send-null | parallel <count> <url> | exports\n", stderr);
    return 2;
}

// Pushes the argument and calls by hand, so that the stack pointer after the call shows
// who removed the argument: a __stdcall function leaves it where it was before the push.
int call(const char *url)
{
    int result;
    unsigned long before;
    unsigned long after;
    asm volatile("movl %%esp, %%esi\n\t"
                 "pushl %[url]\n\t"
                 "call *%[function]\n\t"
                 "movl %%esp, %%edi\n\t"
                 "movl %%esi, %%esp"
                 : "=a"(result), "=&S"(before), "=&D"(after)
                 : [url] "r"(url), [function] "r"(sendStatistics)
                 : "ecx", "edx", "memory", "cc");
    if (before != after) {
        std::fprintf(stderr, "SendStatistics left the stack %ld bytes off: not __stdcall\n",
                     static_cast<long>(before) - static_cast<long>(after));
        std::exit(3);
    }
    return result;
}

DWORD WINAPI callFromThread(void *parameter)
{
    return static_cast<DWORD>(call(static_cast<const char *>(parameter)));
}

int parallel(long count, const char *url)
{
    std::vector<HANDLE> threads;
    for (long i = 0; i < count; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, &callFromThread, const_cast<char *>(url), CREATE_SUSPENDED, nullptr);
        if (!thread) {
            std::fprintf(stderr, "CreateThread failed: %lu\n", GetLastError());
            return 1;
        }
        threads.push_back(thread);
    }
    // Started together, so that the calls overlap.
    for (HANDLE thread : threads)
        ResumeThread(thread);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        DWORD result = 0;
        GetExitCodeThread(thread, &result);
        std::printf("%d\n", static_cast<int>(result));
        CloseHandle(thread);
    }
    return 0;
}

// Reads the export and import tables of the loaded module.
int listTables(HMODULE module)
{
    const auto base = reinterpret_cast<const unsigned char *>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto headers = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY *directories = headers->OptionalHeader.DataDirectory;

    const IMAGE_DATA_DIRECTORY &exportEntry = directories[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exportEntry.VirtualAddress == 0) {
        std::puts("functions 0");
    } else {
        const auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + exportEntry.VirtualAddress);
        std::printf("functions %lu\n", static_cast<unsigned long>(exports->NumberOfFunctions));
        const auto names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            std::printf("export %s\n", reinterpret_cast<const char *>(base + names[i]));
    }

    const IMAGE_DATA_DIRECTORY &importEntry = directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (importEntry.VirtualAddress != 0) {
        for (auto import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + importEntry.VirtualAddress);
             import->Name != 0; ++import) {
            const char *library = reinterpret_cast<const char *>(base + import->Name);
            // The name table; the address table beside it holds addresses once loaded.
            for (auto entry = reinterpret_cast<const IMAGE_THUNK_DATA32 *>(base + import->OriginalFirstThunk);
                 entry->u1.AddressOfData != 0; ++entry) {
                if (IMAGE_SNAP_BY_ORDINAL32(entry->u1.Ordinal)) {
                    std::printf("import %s #%lu\n", library,
                                static_cast<unsigned long>(IMAGE_ORDINAL32(entry->u1.Ordinal)));
                } else {
                    const auto byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + entry->u1.AddressOfData);
                    std::printf("import %s %s\n", library, reinterpret_cast<const char *>(byName->Name));
                }
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return usage();
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        std::fprintf(stderr, "LoadLibrary %s failed: %lu\n", argv[1], GetLastError());
        return 1;
    }
    sendStatistics =
        reinterpret_cast<SendStatisticsFunction>(reinterpret_cast<void *>(GetProcAddress(module, "SendStatistics")));
    const char *command = argv[2];
    int code = 0;
    if (std::strcmp(command, "exports") == 0 && argc == 3) {
        code = listTables(module);
    } else if (!sendStatistics) {
        std::fprintf(stderr, "SendStatistics not found: %lu\n", GetLastError());
        code = 1;
    } else if (std::strcmp(command, "send") == 0 && argc == 4) {
        std::printf("%d\n", call(argv[3]));
    } else if (std::strcmp(command, "send-null") == 0 && argc == 3) {
        std::printf("%d\n", call(nullptr));
    } else if (std::strcmp(command, "parallel") == 0 && argc == 5) {
        const long count = std::strtol(argv[3], nullptr, 10);
        code = count > 0 ? parallel(count, argv[4]) : usage();
    } else {
        code = usage();
    }
    // Unloading runs the DLL's clean-up, as when the installer lets it go.
    FreeLibrary(module);
    return code;
}
