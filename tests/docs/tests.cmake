# The README and docs/ as a reader tries them: kviz's examples parse with its
# own option table and the cheap ones run, so do the GStreamer pipelines,
# links lead somewhere, and the option reference in docs/kviz.md is what the
# option table says now.
if(TARGET kviz)
  kivo_add_test(docs_test docs/docs_test.cpp kviz/kviz_support.cpp)
  target_include_directories(docs_test PRIVATE kviz)
  target_link_libraries(docs_test PRIVATE kviz_commands PkgConfig::SNDFILE)
  # The packages are cpack's: the configuration the build writes names each component's.
  target_compile_definitions(docs_test PRIVATE KVIZ_BINARY="$<TARGET_FILE:kviz>" KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               KIVO_CPACK_CONFIG="${CMAKE_BINARY_DIR}/CPackConfig.cmake")
  add_dependencies(docs_test kviz)
  # The cases are the documents' examples: a changed document relinks the test,
  # so its cases are listed again.
  file(GLOB KIVO_DOCUMENTS CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
  set_property(TARGET docs_test APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/README.md" ${KIVO_DOCUMENTS})
  if(TARGET kivo_gst)
    target_compile_definitions(docs_test PRIVATE KIVO_GST_PLUGIN_DIR="${KIVO_GST_OUTPUT_DIR}")
    add_dependencies(docs_test kivo_gst)
  endif()

  add_test(NAME docs.kviz_option_reference
           COMMAND "${CMAKE_COMMAND}" -DKVIZ=$<TARGET_FILE:kviz> -DDOC=${PROJECT_SOURCE_DIR}/docs/kviz.md -DMODE=check
                   -P "${PROJECT_SOURCE_DIR}/tools/kviz/splice_reference.cmake")
endif()
