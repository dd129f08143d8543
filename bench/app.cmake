kx_add_bench(bench_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_paint.cpp LIBS kestrix_app)
