# The imaging service encodes and decodes with libjpeg-turbo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRINDLE_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_LIBJPEG)
