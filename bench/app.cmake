kx_add_bench(bench_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_paint.cpp LIBS kestrix_app)
# The real window: edit latency from the command to the painted picture, the GUI thread's longest
# gap during the long steps of a 192 MP picture, and the window's peak memory. xcb for the round
# trip that tells when the X server has the painted picture.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KX_BENCH_XCB REQUIRED IMPORTED_TARGET xcb)
kx_add_bench(bench_window
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_edit.cpp ${CMAKE_CURRENT_LIST_DIR}/window_steps.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/window_open.cpp ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp
             LIBS kestrix_app PkgConfig::KX_BENCH_XCB)
# Open beside each library's own decode of the same file.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
target_link_libraries(bench_window PRIVATE JPEG::JPEG PNG::PNG TIFF::TIFF)
kx_add_bench(bench_window_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_memory.cpp LIBS kestrix_app)
