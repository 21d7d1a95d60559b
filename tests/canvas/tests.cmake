# The trail canvas: its fade and sizing rules (white-box), and the lifecycle
# that every trail plug-in shows through its entry points.
kivo_add_test(trail_canvas_test "${CMAKE_CURRENT_LIST_DIR}/trail_canvas_test.cpp"
                                "${CMAKE_CURRENT_LIST_DIR}/trail_lifecycle_test.cpp")
target_link_libraries(trail_canvas_test PRIVATE kivo_plugin_drawing)
# The trail plug-ins' frames against the trail written straight from its rules.
kivo_add_test(trail_reference_test "${CMAKE_CURRENT_LIST_DIR}/trail_reference_test.cpp")
target_include_directories(trail_reference_test PRIVATE "${PROJECT_SOURCE_DIR}/plugins/halo_trace")
target_link_libraries(trail_reference_test PRIVATE kivo_plugin_drawing)
