# cmake -DDUMP=<tool and args> -DMODULE=<file> -DEXPECTED=<a,b,c> [-DEXACT=ON]
#       [-DREADELF=<readelf>] -P check_exports.cmake
# Lists the module's exported symbols (nm -D on ELF, objdump -p on PE) and
# checks the entry points are there and, with EXACT, that nothing else is.
# With READELF, the module must also carry no RPATH or RUNPATH: a host loads
# it from wherever it was installed, never from the build tree.
separate_arguments(_dump NATIVE_COMMAND "${DUMP}")
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
execute_process(COMMAND ${_dump} "${MODULE}" OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "could not list the exports of ${MODULE}: ${_err}")
endif()

set(_exports "")
if(_out MATCHES "\\[Ordinal/Name Pointer\\] Table\r?\n(([ \t]+\\[ *[0-9]+\\][^\r\n]*\r?\n)*)")
  # PE: the name table's rows, "[   0] Name".
  # (The brackets go first: a CMake list does not split inside them.)
  string(REGEX REPLACE "[ \t]*\\[ *[0-9]+\\][ \t]+" "" _names "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[^\r\n]+" _exports "${_names}")
else()
  # ELF: nm's rows, "address type name".
  string(REGEX MATCHALL "[^\r\n]+" _lines "${_out}")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "[ \t]([^ \t]+)$")
      list(APPEND _exports "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

set(_missing ${EXPECTED})
list(REMOVE_ITEM _missing ${_exports})
if(_missing)
  message(FATAL_ERROR "${MODULE} does not export: ${_missing}\n${_out}")
endif()
if(EXACT)
  set(_extra ${_exports})
  list(REMOVE_ITEM _extra ${EXPECTED})
  if(_extra)
    message(FATAL_ERROR "${MODULE} exports more than ${EXPECTED}: ${_extra}")
  endif()
endif()

if(READELF)
  execute_process(COMMAND ${READELF} -d "${MODULE}" OUTPUT_VARIABLE _dynamic RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not read the dynamic section of ${MODULE}")
  endif()
  if(_dynamic MATCHES "\\((RPATH|RUNPATH)\\)[^\r\n]*")
    message(FATAL_ERROR "${MODULE} carries a library path: ${CMAKE_MATCH_0}")
  endif()
endif()
message(STATUS "exports of ${MODULE}: ${_exports}")
