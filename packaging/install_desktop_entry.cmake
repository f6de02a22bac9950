# Install-time part of packaging/CMakeLists.txt: writes the desktop entry with the launcher's
# absolute path under the prefix being installed to, and installs it.

set(_launcher "${CMAKE_INSTALL_PREFIX}/bin/zorvek-phonebook")

# Exec: a path with a reserved character goes in double quotes, with '"', '`', '$' and '\'
# escaped by a backslash; then, as in every value of the entry, each backslash is doubled.
# A '%' is doubled so it is not read as a field code.
set(_exec "${_launcher}")
string(REPLACE "%" "%%" _exec "${_exec}")
if(_exec MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\" _exec "${_exec}")
    string(REPLACE "\"" "\\\"" _exec "${_exec}")
    string(REPLACE "`" "\\`" _exec "${_exec}")
    string(REPLACE "$" "\\$" _exec "${_exec}")
    set(_exec "\"${_exec}\"")
endif()
string(REPLACE "\\" "\\\\" ZORVEK_EXEC "${_exec}")
string(REPLACE "\\" "\\\\" ZORVEK_TRY_EXEC "${_launcher}")

file(READ "${ZORVEK_DESKTOP_TEMPLATE}" _entry)
string(REPLACE [[@ZORVEK_EXEC@]] "${ZORVEK_EXEC}" _entry "${_entry}")
string(REPLACE [[@ZORVEK_TRY_EXEC@]] "${ZORVEK_TRY_EXEC}" _entry "${_entry}")
file(WRITE "${ZORVEK_STAGING}/${ZORVEK_APP_ID}.desktop" "${_entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${ZORVEK_STAGING}/${ZORVEK_APP_ID}.desktop")
