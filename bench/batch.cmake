# kestrix-batch's file workers on the process's thread pool, with and without the kernels' bands.
kx_add_bench(bench_batch SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp LIBS kestrix_batch)
