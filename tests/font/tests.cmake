# The label font kviz and the OBS module share.
kivo_add_test(bitmap_font_test "${CMAKE_CURRENT_LIST_DIR}/bitmap_font_test.cpp")
target_link_libraries(bitmap_font_test PRIVATE kivo_bitmap_font)
