kx_add_bench(bench_loader SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_bench.cpp LIBS kestrix_io)
# libjpeg writes the progressive files and decodes them with its own arrays, as a yardstick.
find_package(JPEG REQUIRED)
target_link_libraries(bench_loader PRIVATE JPEG::JPEG)
