# Refuses a filter-module file (under src/) that includes a runtime header.
# The module sees the platform's declarations (platform/) and its own
# folders only; the runtime is reached through the platform's functions and
# interfaces, never through its internals. Run by the build with
#   cmake -DSOURCE_DIR=<top of the tree> -DSTAMP=<file> -P CheckModuleIncludes.cmake
# and fails it, naming each offending line.

file(GLOB_RECURSE module_files "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(offences "")
foreach(file IN LISTS module_files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(folder "${file}" DIRECTORY)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" included "${line}")
        # Where the name could lead: beside the including file, under the
        # runtime's root, or from the top of the tree.
        get_filename_component(beside "${folder}/${included}" ABSOLUTE)
        set(refused FALSE)
        if(included MATCHES "^runtime/" OR EXISTS "${SOURCE_DIR}/runtime/${included}")
            set(refused TRUE)
        elseif(EXISTS "${beside}" AND beside MATCHES "^${SOURCE_DIR}/runtime/")
            set(refused TRUE)
        endif()
        if(refused)
            file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
            string(APPEND offences "  ${shown}: ${line}\n")
        endif()
    endforeach()
endforeach()
if(offences)
    message(FATAL_ERROR "the filter module includes runtime headers; it may use platform/ only:\n${offences}")
endif()
file(WRITE "${STAMP}" "")
