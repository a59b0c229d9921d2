# Checks what Windows sees of updater.exe before it runs it: a GUI program (no console
# window opens), linked only against the system's own DLLs (it starts on a Windows without
# mingw's runtime), and a manifest that asks for no elevation (a 32-bit program whose name
# holds "update" would otherwise be taken for an installer).
# Usage: cmake -DOBJDUMP=<objdump> -DWINDRES=<windres> -DPROGRAM=<updater.exe> -P check_updater_exe.cmake

cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/../windows/resources.cmake)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
  RESULT_VARIABLE result OUTPUT_VARIABLE headers ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump cannot read ${PROGRAM}:\n${errors}")
endif()

set(failures "")
if(NOT headers MATCHES "\nSubsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
  string(APPEND failures "\n  the Windows GUI subsystem")
endif()

set(systemLibraries kernel32.dll user32.dll shell32.dll advapi32.dll ole32.dll msvcrt.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  string(APPEND failures "\n  an import table")
endif()
foreach(import ${imports})
  string(REPLACE "DLL Name: " "" library "${import}")
  string(TOLOWER "${library}" library)
  if(NOT library IN_LIST systemLibraries)
    string(APPEND failures "\n  static linking: it imports ${library}")
  endif()
endforeach()

# The shell's handlers need COM in the thread that calls ShellExecuteEx.
if(NOT headers MATCHES "CoInitializeEx")
  string(APPEND failures "\n  COM set up before the shell starts a program (CoInitializeEx)")
endif()

read_resources(${PROGRAM} resources)
expect_as_invoker_manifest(resources failures)

if(failures)
  message(FATAL_ERROR "${PROGRAM} lacks:${failures}\nobjdump:\n${headers}\nresources:\n${resources}")
endif()
message(STATUS "${PROGRAM}: GUI subsystem, system DLLs only, asInvoker manifest")
