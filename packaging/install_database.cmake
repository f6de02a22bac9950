# Install-time part of packaging/CMakeLists.txt, run last: creates the phone book beside the
# installed program when there is none (not in a staged install), and records what was
# installed for scripts/uninstall.

set(_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ZORVEK_LIBDIR}")
set(_db "${_dir}/database.mdb")
if(EXISTS "${_db}" OR IS_SYMLINK "${_db}")
    message(STATUS "Kept the phone book: ${_db}")
elseif(NOT "$ENV{DESTDIR}" STREQUAL "")
    # A staged install (a package being built): a phone book in the package would be replaced
    # by the next package's. The user makes one with the tool, as the start-up report says.
    message(STATUS "No phone book made in a staged install (DESTDIR): run "
                   "zorvek-phonebook-db init once installed")
else()
    execute_process(COMMAND "${_dir}/zorvek-phonebook-db" init "${_db}"
                    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "Could not create the phone book ${_db}: ${_err}")
    endif()
    message(STATUS "Created the phone book: ${_db}")
endif()

# Every file installed so far, relative to the prefix; the phone book is not among them.
set(_list "${_dir}/installed-files")
set(_lines "")
foreach(_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    # With DESTDIR the entries name the final place, without it.
    foreach(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/" "${CMAKE_INSTALL_PREFIX}/")
        string(LENGTH "${_root}" _root_length)
        string(FIND "${_file}" "${_root}" _at)
        if(_at EQUAL 0)
            string(SUBSTRING "${_file}" ${_root_length} -1 _file)
            break()
        endif()
    endforeach()
    string(APPEND _lines "${_file}\n")
endforeach()
string(APPEND _lines "${ZORVEK_LIBDIR}/installed-files\n")
file(WRITE "${_list}" "${_lines}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_list}")
message(STATUS "Installing: ${_list}")
