# The image operations at 1 MP and 24 MP beside memcpy of the same buffer, and beside OpenCV's
# nearest equivalents where it is installed (only this benchmark ever links it).
kx_add_bench(bench_filters SOURCES ${CMAKE_CURRENT_LIST_DIR}/filters_bench.cpp LIBS kestrix_commands)
find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
    target_compile_definitions(bench_filters PRIVATE KX_HAVE_OPENCV)
    target_include_directories(bench_filters SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(bench_filters PRIVATE ${OpenCV_LIBS})
endif()
