# The XML DOM and the Print Ticket engine parse with libxml2.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::LIBXML2)
