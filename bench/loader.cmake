kx_add_bench(bench_loader SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_bench.cpp LIBS kestrix_io)
