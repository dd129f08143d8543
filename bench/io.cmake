kx_add_bench(bench_io SOURCES ${CMAKE_CURRENT_LIST_DIR}/io_commands.cpp LIBS kestrix_commands)
target_include_directories(bench_io PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
