# What the scripts that check a Windows program's resources share. Needs WINDRES.

# The resource script text that windres reads back from an object or an executable.
function(read_resources file resources_var)
  execute_process(COMMAND ${WINDRES} -J coff -i ${file} -O rc
    RESULT_VARIABLE result OUTPUT_VARIABLE resources ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "windres cannot read the resources of ${file}:\n${errors}")
  endif()
  set(${resources_var} "${resources}" PARENT_SCOPE)
endfunction()

# Adds to the failures unless the resources hold, as resource 1, a manifest that asks for the
# asInvoker execution level: Windows then starts the program without asking for elevation.
function(expect_as_invoker_manifest resources_var failures_var)
  set(failures "${${failures_var}}")
  if(NOT ${resources_var} MATCHES "\n1 24 /\\* RT_MANIFEST \\*/")
    string(APPEND failures "\n  a manifest as resource 1 of type RT_MANIFEST")
  endif()
  if(NOT ${resources_var} MATCHES "<requestedExecutionLevel level=\"\"asInvoker\"\"")
    string(APPEND failures "\n  a manifest asking for the asInvoker execution level")
  endif()
  set(${failures_var} "${failures}" PARENT_SCOPE)
endfunction()
