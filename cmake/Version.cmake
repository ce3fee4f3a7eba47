# BrindleVersion.h, generated from the project's version: link the
# brindle-version target to include it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/BrindleVersion.h.in ${CMAKE_BINARY_DIR}/generated/BrindleVersion.h @ONLY)
add_library(brindle-version INTERFACE)
target_include_directories(brindle-version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# The Debian package is built from this tree with the version of its
# newest changelog entry, which must be the project's.
set(changelog ${PROJECT_SOURCE_DIR}/debian/changelog)
if(EXISTS ${changelog})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
    file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
    if(NOT changelog_top MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
        message(FATAL_ERROR "debian/changelog: the first line names no version: ${changelog_top}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "debian/changelog is at version ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}: "
                            "change both together")
    endif()
endif()
