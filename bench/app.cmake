kx_add_bench(bench_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_paint.cpp LIBS kestrix_app)
# The real window: edit latency from the command to the painted picture, and its peak memory.
kx_add_bench(bench_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_edit.cpp LIBS kestrix_app)
kx_add_bench(bench_window_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_memory.cpp LIBS kestrix_app)
