# The trail canvas: its fade and sizing rules (white-box), and the lifecycle
# that every trail plug-in shows through its entry points.
kivo_add_test(trail_canvas_test "${CMAKE_CURRENT_LIST_DIR}/trail_canvas_test.cpp"
                                "${CMAKE_CURRENT_LIST_DIR}/trail_lifecycle_test.cpp")
target_link_libraries(trail_canvas_test PRIVATE kivo_plugin_drawing)
