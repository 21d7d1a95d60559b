# The GStreamer elements in a GStreamer of their own: this build's plug-in
# folder, a private registry, and only the stock plug-ins the pipelines use.
if(TARGET kivo_gst AND TARGET kviz)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KIVO_GST_APP REQUIRED IMPORTED_TARGET gstreamer-app-1.0)
  kivo_add_test(gst_element_test gst/gst_element_test.cpp kviz/kviz_support.cpp)
  target_include_directories(gst_element_test PRIVATE "${CMAKE_CURRENT_LIST_DIR}/..")
  target_link_libraries(gst_element_test PRIVATE kviz_core PkgConfig::SNDFILE PkgConfig::KIVO_GST PkgConfig::KIVO_GST_APP)
  target_compile_definitions(gst_element_test PRIVATE
    KVIZ_BINARY="$<TARGET_FILE:kviz>"
    KIVO_GST_PLUGIN_DIR="${KIVO_GST_OUTPUT_DIR}"
    KIVO_GST_SYSTEM_PLUGIN_DIR="${KIVO_GST_PLUGINS_DIR}")
  add_dependencies(gst_element_test kivo_gst kviz)
else()
  # Shown as skipped, with the reason, rather than silently missing.
  add_test(NAME gst.elements COMMAND "${CMAKE_COMMAND}" -E echo
           "skipped: the GStreamer plug-in is not built (KIVO_BUILD_GSTREAMER off or the GStreamer -dev packages missing)")
  set_tests_properties(gst.elements PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
endif()
