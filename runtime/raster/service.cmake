# The rasterization service draws with cairo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRINDLE_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_CAIRO)
