# The drawing helpers every plug-in shares.
kivo_add_test(drawing_test "${CMAKE_CURRENT_LIST_DIR}/fill_pixels_test.cpp")
target_link_libraries(drawing_test PRIVATE kivo_plugin_drawing)
