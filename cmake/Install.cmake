# Where `cmake --install` puts Brindle; scripts/install.sh and the Debian
# packages (debian/) both install by these rules.
#
#   bin/brindle                      the command
#   BRINDLE_PRIVATE_LIBDIR/          the runtime, the filter module and
#                                    brindle-cups, which loads the module
#                                    from its own folder
#   BRINDLE_CUPS_SERVERBIN/filter/brindle  a link to brindle-cups
#   BRINDLE_CUPS_DATADIR/mime/       the XPS MIME type and its conversion rule
#   BRINDLE_PPDDIR/brindle/          the photo printer's PPD
#   BRINDLE_SYSTEMD_UNITDIR/         the printer application's service
#   share/man/                       the manual pages (with scdoc)
#
# A program finds the private libraries through a run path relative to its
# own folder ($ORIGIN), so a tree staged with DESTDIR works where it stands.
include(GNUInstallDirs)

set(BRINDLE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/brindle CACHE STRING
    "Folder of the private libraries and the CUPS filter program, relative to the prefix")
# CUPS looks for filters, MIME rules and PPDs in its own folders only,
# whatever the prefix.
set(BRINDLE_CUPS_SERVERBIN /usr/lib/cups CACHE PATH "CUPS's folder of filters and backends")
set(BRINDLE_CUPS_DATADIR /usr/share/cups CACHE PATH "CUPS's data folder, which holds mime/")
set(BRINDLE_PPDDIR /usr/share/ppd CACHE PATH "The folder of PPD files that CUPS offers")
# systemd's folder of system units from packages (Debian 12: /lib).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(brindle_default_unitdir /lib/systemd/system)
else()
    set(brindle_default_unitdir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(BRINDLE_SYSTEMD_UNITDIR ${brindle_default_unitdir} CACHE PATH "The folder of systemd's system units")

# The full path of an install folder given relative to the prefix or whole.
function(brindle_install_full_path variable folder)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE OUTPUT_VARIABLE full)
    set(${variable} ${full} PARENT_SCOPE)
endfunction()

# The path from one install folder to another, "" for the same folder.
function(brindle_install_relative_path variable from to)
    brindle_install_full_path(from_full ${from})
    brindle_install_full_path(to_full ${to})
    file(RELATIVE_PATH relative ${from_full} ${to_full})
    set(${variable} "${relative}" PARENT_SCOPE)
endfunction()

# brindle_install_program(TARGET DESTINATION): installs a program with a
# run path from DESTINATION to the private libraries.
function(brindle_install_program target destination)
    brindle_install_relative_path(to_private ${destination} ${BRINDLE_PRIVATE_LIBDIR})
    if(to_private STREQUAL "")
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    else()
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_private}")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${destination})
endfunction()

# brindle_install_service(TEMPLATE): a systemd unit made from TEMPLATE
# (NAME.service.in, which names the installed programs by
# @CMAKE_INSTALL_FULL_BINDIR@ and the like), installed as NAME.service.
function(brindle_install_service template)
    cmake_path(GET template STEM LAST_ONLY unit)
    configure_file(${template} ${CMAKE_BINARY_DIR}/generated/${unit} @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/generated/${unit} DESTINATION ${BRINDLE_SYSTEMD_UNITDIR})
endfunction()

# brindle_install_link(LINK TARGET): a relative symbolic link at LINK to
# TARGET, both install paths (whole, or relative to the prefix). The link
# is worked out when installing, for the prefix given then.
function(brindle_install_link link target)
    install(CODE "
        cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE brindle_prefix)
        set(brindle_link [[${link}]])
        set(brindle_target [[${target}]])
        cmake_path(ABSOLUTE_PATH brindle_link BASE_DIRECTORY \${brindle_prefix} NORMALIZE)
        cmake_path(ABSOLUTE_PATH brindle_target BASE_DIRECTORY \${brindle_prefix} NORMALIZE)
        cmake_path(GET brindle_link PARENT_PATH brindle_link_folder)
        file(RELATIVE_PATH brindle_relative \${brindle_link_folder} \${brindle_target})
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${brindle_link_folder}\")
        message(STATUS \"Installing: \$ENV{DESTDIR}\${brindle_link} -> \${brindle_relative}\")
        file(CREATE_LINK \${brindle_relative} \"\$ENV{DESTDIR}\${brindle_link}\" SYMBOLIC)")
endfunction()
