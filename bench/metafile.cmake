# The shared metafile corpus through LoadPicture, beside LibreOffice's conversion of it.
kx_add_bench(bench_metafile_corpus SOURCES ${CMAKE_CURRENT_LIST_DIR}/metafile_corpus.cpp LIBS kestrix_formats)
set(kx_corpus ${PROJECT_SOURCE_DIR}/../shared/corpus/metafile)
if(NOT EXISTS ${kx_corpus})
    set(kx_corpus /work/shared/corpus/metafile)
endif()
target_include_directories(bench_metafile_corpus PRIVATE ${PROJECT_SOURCE_DIR}/tests/formats)
target_compile_definitions(bench_metafile_corpus PRIVATE KX_CORPUS="${kx_corpus}"
    KX_METAFILE_REFS="${PROJECT_SOURCE_DIR}/tests/data/metafile-refs")
# The shared raster corpus through LoadPicture, beside libtiff's own RGBA reader.
kx_add_bench(bench_raster_corpus SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_corpus.cpp LIBS kestrix_formats)
set(kx_raster_corpus ${PROJECT_SOURCE_DIR}/../shared/corpus/raster)
if(NOT EXISTS ${kx_raster_corpus})
    set(kx_raster_corpus /work/shared/corpus/raster)
endif()
find_package(TIFF REQUIRED)
target_link_libraries(bench_raster_corpus PRIVATE TIFF::TIFF)
target_compile_definitions(bench_raster_corpus PRIVATE KX_RASTER_CORPUS="${kx_raster_corpus}")
target_include_directories(bench_raster_corpus PRIVATE ${PROJECT_SOURCE_DIR}/tests/formats)
