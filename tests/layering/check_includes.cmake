# cmake -DROOT=<tree> -P check_includes.cmake
# Follows the project's own #include "…" lines from every file of a folder, through every
# header they reach, and fails when one reaches a folder that layer must not know. Prints one
# line per offence: "<file> reaches <header> (<rule>)".

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
    message(FATAL_ERROR "ROOT not given")
endif()

# folder | folders it must not reach | why
set(_rules
    "store/|ui/,app/,tools/,sample/|the store knows neither the toolkit, the windows, the tool nor the samples"
    "app/toolkit/|ui/,store/,app/modMain|the toolkit knows neither the store nor the windows"
    "app/modMain|store/|the main window's module reaches the store through the windows"
    "ui/about/|store/|the About window knows nothing of the store"
    "ui/|tools/sync/|no window knows the sync"
    "sample/|ui/,app/|the samples know no window"
    "tools/|app/,ui/|the tool knows no window"
    "tools/formats/|store/,sample/,tools/commands/,tools/database/,tools/jet/,tools/repair/,tools/report/,tools/sync/|the formats know no database and no command line"
    "tools/sync/|tools/commands/|the sync knows no command line"
    "common/|store/,app/,ui/,tools/,sample/,fuzz/,bench/,tests/|common/ knows no layer")

# The project headers `file` names, as paths below ROOT that exist.
function(_includes_of file out)
    file(STRINGS ${ROOT}/${file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    get_filename_component(_dir ${file} DIRECTORY)
    set(_found)
    foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" _inc "${_line}")
        if(EXISTS ${ROOT}/${_inc})
            list(APPEND _found ${_inc})
        elseif(_dir AND EXISTS ${ROOT}/${_dir}/${_inc})
            list(APPEND _found ${_dir}/${_inc})
        else()
            # Not a file of this tree: judged by its name only.
            list(APPEND _found ${_inc})
        endif()
    endforeach()
    set(${out} ${_found} PARENT_SCOPE)
endfunction()

set(_offences 0)
foreach(_rule IN LISTS _rules)
    string(REPLACE "|" ";" _parts "${_rule}")
    list(GET _parts 0 _folder)
    list(GET _parts 1 _forbidden)
    list(GET _parts 2 _why)
    string(REPLACE "," ";" _forbidden "${_forbidden}")

    file(GLOB_RECURSE _files RELATIVE ${ROOT} ${ROOT}/${_folder}*.h ${ROOT}/${_folder}*.cpp)
    foreach(_start IN LISTS _files)
        set(_seen)
        set(_todo ${_start})
        while(_todo)
            list(POP_FRONT _todo _f)
            if(_f IN_LIST _seen)
                continue()
            endif()
            list(APPEND _seen ${_f})
            foreach(_bad IN LISTS _forbidden)
                string(FIND "${_f}" "${_bad}" _at)
                if(_at EQUAL 0)
                    message("${_start} reaches ${_f} (${_why})")
                    math(EXPR _offences "${_offences} + 1")
                endif()
            endforeach()
            if(EXISTS ${ROOT}/${_f} AND NOT IS_DIRECTORY ${ROOT}/${_f})
                _includes_of(${_f} _next)
                list(APPEND _todo ${_next})
            endif()
        endwhile()
    endforeach()
endforeach()

if(_offences GREATER 0)
    message(FATAL_ERROR "${_offences} include(s) cross a layer")
endif()
message("layering kept")
