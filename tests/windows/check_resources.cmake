# Compiles vlapp's resource script into the object that a Windows build links, reads the
# object back into resource script text and checks what the executable will carry.
# Usage: cmake -DWINDRES=<windres> -DSCRIPT=<vlapp.rc> -DINCLUDE=<generated headers>
#              -DOUTPUT=<folder> -P check_resources.cmake

include(${CMAKE_CURRENT_LIST_DIR}/resources.cmake)

file(MAKE_DIRECTORY ${OUTPUT})
set(object ${OUTPUT}/vlapp_rc.o)

execute_process(COMMAND ${WINDRES} -I ${INCLUDE} -i ${SCRIPT} -o ${object}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "windres cannot compile ${SCRIPT}:\n${errors}")
endif()

read_resources(${object} resources)

set(failures "")
function(expect description pattern)
  if(NOT resources MATCHES "${pattern}")
    set(failures "${failures}\n  ${description}" PARENT_SCOPE)
  endif()
endfunction()

# The icon group holds the 16, 32 and 48 pixel images (octal sizes in windres's listing).
expect("icon group IDI_ICON1" "\"IDI_ICON1\" 14 /\\* RT_GROUP_ICON \\*/")
expect("three icon images" "Has 3 elements")
foreach(size 020 040 060)
  expect("an icon image with the octal size ${size}" "\"\\\\${size}\\\\${size}\\\\000\\\\000\", 1, 32,")
endforeach()

expect("file version 9.3.0.0" "\n FILEVERSION 9, 3, 0, 0\n")
expect("product version 9.3.0.0" "\n PRODUCTVERSION 9, 3, 0, 0\n")
foreach(entry
    "CompanyName\", \"mavrik AG"
    "FileDescription\", \"Talvo Brevane"
    "FileVersion\", \"9.3.0.0"
    "InternalName\", \"Talvo Brevane"
    "OriginalFilename\", \"vlapp.exe"
    "ProductName\", \"Talvo Brevane"
    "ProductVersion\", \"9.3.0.0")
  expect("version text ${entry}\"" "VALUE \"${entry}\"\n")
endforeach()

# Windows looks the texts up under the language and code page that the translation
# entry names; a string table under any other name stays invisible.
set(hex4 "[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]")
if(resources MATCHES "BLOCK \"StringFileInfo\"[^\"]*BLOCK \"(${hex4})(${hex4})\"")
  math(EXPR table_language "0x${CMAKE_MATCH_1}")
  math(EXPR table_codepage "0x${CMAKE_MATCH_2}")
endif()
if(resources MATCHES "VALUE \"Translation\", (0x[0-9a-fA-F]+), ([0-9]+)\n")
  math(EXPR language "${CMAKE_MATCH_1}")
  set(codepage "${CMAKE_MATCH_2}")
endif()
if(NOT DEFINED table_language OR NOT DEFINED language
    OR NOT table_language EQUAL language OR NOT table_codepage EQUAL codepage)
  set(failures "${failures}\n  a string table under the language and code page of the translation entry")
endif()

expect_as_invoker_manifest(resources failures)

if(failures)
  message(FATAL_ERROR "${SCRIPT} compiled, but the resources lack:${failures}\n"
    "What windres read back:\n${resources}")
endif()
message(STATUS "${SCRIPT}: icon, version 9.3.0.0 and asInvoker manifest present")
