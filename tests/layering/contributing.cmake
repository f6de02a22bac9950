# cmake -DROOT=<project> [-DWRITE=ON] -P contributing.cmake
# CONTRIBUTING.md's table of layers is the one made from cmake/ZorvekLayers.cmake: fails when
# they differ; with WRITE, puts the made table in its place.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ZorvekLayers.cmake)

set(_begin "<!-- The table of layers, made from cmake/ZorvekLayers.cmake (tests/layering/contributing.cmake). -->")
set(_end "<!-- End of the table of layers. -->")
file(READ ${ROOT}/CONTRIBUTING.md _text)
string(FIND "${_text}" "${_begin}\n" _at)
string(FIND "${_text}" "${_end}" _to)
if(_at LESS 0 OR _to LESS _at)
    message(FATAL_ERROR "CONTRIBUTING.md has no table of layers between its two markers")
endif()
string(LENGTH "${_begin}\n" _head)
math(EXPR _from "${_at} + ${_head}")
math(EXPR _length "${_to} - ${_from}")
string(SUBSTRING "${_text}" ${_from} ${_length} _written)

zorvek_layers_markdown(_lines)
list(JOIN _lines "\n" _made)
string(APPEND _made "\n")
if(_written STREQUAL _made)
    message("the table of layers is the table's own")
elseif(WRITE)
    string(SUBSTRING "${_text}" 0 ${_from} _before)
    string(SUBSTRING "${_text}" ${_to} -1 _after)
    file(WRITE ${ROOT}/CONTRIBUTING.md "${_before}${_made}${_after}")
    message("CONTRIBUTING.md: the table of layers written")
else()
    message(FATAL_ERROR "CONTRIBUTING.md's table of layers differs from the one made from "
                        "cmake/ZorvekLayers.cmake; write it with\n  cmake -DROOT=. -DWRITE=ON "
                        "-P tests/layering/contributing.cmake\nIt should be:\n${_made}")
endif()
