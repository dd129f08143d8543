kx_add_bench(bench_document SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_bench.cpp LIBS kestrix_document)
kx_add_bench(bench_history_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_memory.cpp LIBS kestrix_document)
