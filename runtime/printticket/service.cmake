# The built-in printer's capabilities and default ticket are compiled into
# the runtime from data/; changing them reconfigures the build.
function(brindle_embed_file variable path)
    file(READ ${path} content HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," content "${content}")
    set(${variable} "${content}" PARENT_SCOPE)
endfunction()

set(builtin_capabilities_file ${PROJECT_SOURCE_DIR}/data/BuiltInPrinterCapabilities.xml)
set(builtin_ticket_file ${PROJECT_SOURCE_DIR}/data/BuiltInPrinterTicket.xml)
brindle_embed_file(BUILTIN_CAPABILITIES ${builtin_capabilities_file})
brindle_embed_file(BUILTIN_TICKET ${builtin_ticket_file})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${builtin_capabilities_file} ${builtin_ticket_file})
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuiltInPrinterData.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/BuiltInPrinterData.cpp @ONLY)
target_sources(brindle-runtime PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/BuiltInPrinterData.cpp)
