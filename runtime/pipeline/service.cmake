# The print pipeline reads XPS packages with libzip and their XML parts
# through the XML service's parser (libxml2).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRINDLE_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BRINDLE_PIPELINE_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_LIBZIP PkgConfig::BRINDLE_PIPELINE_LIBXML2)
