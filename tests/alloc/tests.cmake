# Counts heap allocations around render calls; the counting allocator lives in
# the test executable and so stands in for the C library's in every plug-in.
kivo_add_test(alloc_test "${CMAKE_CURRENT_LIST_DIR}/alloc_test.cpp")
target_link_libraries(alloc_test PRIVATE kivo_allocation_counter)
