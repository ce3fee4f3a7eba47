# The rasterization service draws with cairo and decodes images with libpng
# and libjpeg-turbo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRINDLE_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(BRINDLE_LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(BRINDLE_RASTER_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_CAIRO PkgConfig::BRINDLE_LIBPNG
                                              PkgConfig::BRINDLE_RASTER_LIBJPEG)
# Glyph runs read their fonts with FreeType.
pkg_check_modules(BRINDLE_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_FREETYPE)
# Colour management (embedded and named ICC profiles, the default CMYK
# profile) with lcms2.
pkg_check_modules(BRINDLE_LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_LCMS2)
# JPEG XR (HD Photo) images with jxrlib.
pkg_check_modules(BRINDLE_LIBJXR REQUIRED IMPORTED_TARGET libjxr)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_LIBJXR)
# TIFF images with libtiff.
pkg_check_modules(BRINDLE_LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_LIBTIFF)
