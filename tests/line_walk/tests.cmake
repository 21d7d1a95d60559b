# The line walk shared by the trail plug-ins: the clipped walk against the plain one.
kivo_add_test(line_walk_test "${CMAKE_CURRENT_LIST_DIR}/line_walk_test.cpp")
target_link_libraries(line_walk_test PRIVATE kivo_plugin_drawing)
