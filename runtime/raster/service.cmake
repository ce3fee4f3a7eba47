# The rasterization service draws with cairo and decodes PNG images with
# libpng (JPEG images through the imaging service's libjpeg).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRINDLE_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(BRINDLE_LIBPNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_CAIRO PkgConfig::BRINDLE_LIBPNG)
