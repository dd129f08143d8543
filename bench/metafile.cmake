# The shared metafile corpus through LoadPicture, beside LibreOffice's conversion of it.
kx_add_bench(bench_metafile_corpus SOURCES ${CMAKE_CURRENT_LIST_DIR}/metafile_corpus.cpp LIBS kestrix_formats)
set(kx_corpus ${PROJECT_SOURCE_DIR}/../shared/corpus/metafile)
if(NOT EXISTS ${kx_corpus})
    set(kx_corpus /work/shared/corpus/metafile)
endif()
target_include_directories(bench_metafile_corpus PRIVATE ${PROJECT_SOURCE_DIR}/tests/formats)
target_compile_definitions(bench_metafile_corpus PRIVATE KX_CORPUS="${kx_corpus}"
    KX_METAFILE_REFS="${PROJECT_SOURCE_DIR}/tests/data/metafile-refs")
