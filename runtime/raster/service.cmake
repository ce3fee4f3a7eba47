# The rasterization service draws with cairo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRINDLE_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_CAIRO)
# Glyph runs read their fonts with FreeType.
pkg_check_modules(BRINDLE_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(brindle-runtime PRIVATE PkgConfig::BRINDLE_FREETYPE)
