kx_add_bench(bench_loader SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_bench.cpp LIBS kestrix_formats kestrix_batch)
target_include_directories(bench_loader PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
# libjpeg writes the progressive files and decodes them with its own arrays, as a yardstick.
find_package(JPEG REQUIRED)
target_link_libraries(bench_loader PRIVATE JPEG::JPEG)
# libwebp decodes the lossless WebP into memory of its own, as the floor of that load's peak.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
target_link_libraries(bench_loader PRIVATE PkgConfig::WEBP)
# libtiff writes the TIFFs of every sample format and decodes their samples alone, as a yardstick.
find_package(TIFF REQUIRED)
target_link_libraries(bench_loader PRIVATE TIFF::TIFF)
