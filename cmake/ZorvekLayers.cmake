# The layering of the source tree, in one table: the include check
# (tests/layering/check_includes.cmake), the link check (zorvek_check_layer_links, below) and
# the table in CONTRIBUTING.md (tests/layering/contributing.cmake) are all made from it.
#
# One row per folder (or file prefix), fields parted by "|":
#   folder      a path prefix below the project's root ("tools/sync/", "app/modMain")
#   target      the target its sources build ("" when several or none)
#   may use     what it may use, in words, for CONTRIBUTING.md
#   no include  path prefixes its files must not reach through their #include lines
#   no link     targets the target must not link, directly or through a library (* matches
#               any text)
#   why         the rule in words, printed with each offence
# Lists inside a field are parted by ",". A rule for a folder holds in its subfolders too.
set(ZORVEK_LAYERS
    "common/|zorvek_common (header-only)|QtCore|store/,app/,ui/,tools/,sample/,packaging/,fuzz/,bench/,tests/|zorvek_store,zorvek_sample,zorvek_toolkit,zorvek_modmain,zorvek_ui,zorvek_formats,zorvek_sync,zorvek_jet,zorvek_repair,zorvek_tool_*|common/ knows no layer"
    "store/|zorvek_store|common, QtCore, SQLite, ICU: no widgets, no QObject|ui/,app/,tools/,sample/|Qt6::Gui,Qt6::Widgets,zorvek_toolkit,zorvek_modmain,zorvek_ui,zorvek_sample,zorvek_formats,zorvek_sync,zorvek_jet,zorvek_repair,zorvek_tool_*|the store knows neither the toolkit, the windows, the tool nor the samples"
    "sample/|zorvek_sample|the store (its handles and `Transaction`)|ui/,app/,tools/|Qt6::Gui,Qt6::Widgets,zorvek_toolkit,zorvek_modmain,zorvek_ui|the samples know no window and no tool"
    "app/toolkit/|zorvek_toolkit|common, Qt Widgets: neither the store nor the windows|ui/,store/,app/modMain,tools/|zorvek_store,zorvek_modmain,zorvek_ui|the toolkit knows neither the store nor the windows"
    "app/modMain|zorvek_modmain|the toolkit|store/,ui/,tools/|zorvek_store,zorvek_ui|the main window's module knows no store"
    "ui/about/||the toolkit and modMain, not the store|store/||the About window knows nothing of the store"
    "ui/|zorvek_ui|store, toolkit, modMain|tools/|zorvek_formats,zorvek_sync,zorvek_jet,zorvek_repair,zorvek_tool_*|no window knows the tool or its sync"
    "app/|zorvek-phonebook|everything but the tool (`modMain::Main` is declared in `app/startup.h` for it alone, its options and exit statuses in `app/options.h`, which needs no Qt)|tools/|zorvek_formats,zorvek_sync,zorvek_jet,zorvek_repair,zorvek_tool_*|the program knows nothing of the tool"
    "tools/|zorvek-phonebook-db|the store and the sample: no toolkit, no windows|app/,ui/|Qt6::Gui,Qt6::Widgets,zorvek_toolkit,zorvek_modmain,zorvek_ui|the tool knows no window"
    "tools/usage/|zorvek_tool_usage|common: the tool's command line declared once|store/,sample/,tools/commands/,tools/database/,tools/formats/,tools/jet/,tools/repair/,tools/report/,tools/sync/|zorvek_store,zorvek_sample|the declaration of the command line knows no part of the tool"
    "tools/report/|zorvek_tool_report|common: the tool's `Failure` and its progress on stderr|store/,sample/,tools/commands/,tools/database/,tools/formats/,tools/jet/,tools/repair/,tools/sync/,tools/usage/|zorvek_store,zorvek_sample|the tool's report knows no other part of it"
    "tools/formats/|zorvek_formats|common, QtCore, ICU: no store, no database, no command line, with its own `FormatError`|store/,sample/,tools/commands/,tools/database/,tools/jet/,tools/repair/,tools/report/,tools/sync/,tools/usage/|zorvek_store,zorvek_sample,zorvek_sync,zorvek_tool_*|the formats know no database and no command line"
    "tools/database/|zorvek_tool_database|report, the store: opening and creating the file, soundness, objects, leftovers, new files|sample/,tools/commands/,tools/formats/,tools/jet/,tools/repair/,tools/sync/,tools/usage/|zorvek_sample,zorvek_formats,zorvek_sync,zorvek_tool_commands|the database's helpers know no format, sync or command"
    "tools/jet/|zorvek_jet|report, the store's handles, libmdb|sample/,tools/commands/,tools/database/,tools/formats/,tools/repair/,tools/sync/,tools/usage/|zorvek_sample,zorvek_formats,zorvek_sync,zorvek_tool_commands|the Jet reader knows only the report"
    "tools/sync/|zorvek_sync|formats, database, report, the store, libcurl: no command line|sample/,tools/commands/,tools/jet/,tools/repair/,tools/usage/|zorvek_sample,zorvek_tool_commands,zorvek_tool_usage|the sync knows no command line"
    "tools/repair/|zorvek_repair|database, sync (its state tables), report|sample/,tools/commands/,tools/jet/,tools/usage/|zorvek_sample,zorvek_tool_commands|the repair knows no command line"
    "tools/commands/|zorvek_tool_commands|every tool library and the sample: one file per command, and `cli`|||"
    "tools/main.cpp|zorvek-phonebook-db|the commands: the only source of the executable|||"
    "packaging/|zorvek-manpage (run at build time)|QtCore and the declarations of both command lines (`tools/usage/`, `app/options.h`)|store/,app/toolkit/,app/modMain,app/startup,app/main,ui/,sample/,tools/commands/,tools/database/,tools/formats/,tools/jet/,tools/repair/,tools/report/,tools/sync/|zorvek_store,zorvek_ui,zorvek_sync,zorvek_tool_commands|the manual pages are made from the declarations alone"
    "resources/||icons, pictures and pointers: no code|||"
    "fuzz/|fuzz_*|the formats and the store (clang only)|app/,ui/,tools/commands/|zorvek_ui,zorvek_tool_commands|the fuzz targets run the readers, not the command line"
    "bench/|bench_*|the libraries, and the built tool and program as programs|||"
    "tests/|tst_*|the libraries, never the executables (these run as programs)|||")

# The fields of `row`, as the variables <prefix>_folder, _target, _uses, _includes, _links and
# _why (the two lists as CMake lists).
function(zorvek_layer_fields row prefix)
    string(REPLACE "|" ";" _f "${row}")
    list(LENGTH _f _n)
    while(_n LESS 6)
        list(APPEND _f "")
        math(EXPR _n "${_n} + 1")
    endwhile()
    list(GET _f 0 _folder)
    list(GET _f 1 _target)
    list(GET _f 2 _uses)
    list(GET _f 3 _includes)
    list(GET _f 4 _links)
    list(GET _f 5 _why)
    string(REPLACE "," ";" _includes "${_includes}")
    string(REPLACE "," ";" _links "${_links}")
    set(${prefix}_folder "${_folder}" PARENT_SCOPE)
    set(${prefix}_target "${_target}" PARENT_SCOPE)
    set(${prefix}_uses "${_uses}" PARENT_SCOPE)
    set(${prefix}_includes "${_includes}" PARENT_SCOPE)
    set(${prefix}_links "${_links}" PARENT_SCOPE)
    set(${prefix}_why "${_why}" PARENT_SCOPE)
endfunction()

# The markdown table of CONTRIBUTING.md, lines in `out`.
function(zorvek_layers_markdown out)
    set(_lines "| folder | target | may use | must not include | must not link |"
               "|---|---|---|---|---|")
    foreach(_row IN LISTS ZORVEK_LAYERS)
        zorvek_layer_fields("${_row}" _l)
        foreach(_list _l_includes _l_links)
            set(_words)
            foreach(_item IN LISTS ${_list})
                list(APPEND _words "`${_item}`")
            endforeach()
            list(JOIN _words ", " ${_list}_text)
            if(NOT ${_list}_text)
                set(${_list}_text "—")
            endif()
        endforeach()
        set(_target "${_l_target}")
        if(_target)
            string(REGEX REPLACE "^([^ ]+)" "`\\1`" _target "${_target}")
        else()
            set(_target "—")
        endif()
        list(APPEND _lines "| `${_l_folder}` | ${_target} | ${_l_uses} | ${_l_includes_text} | ${_l_links_text} |")
    endforeach()
    set(${out} "${_lines}" PARENT_SCOPE)
endfunction()
