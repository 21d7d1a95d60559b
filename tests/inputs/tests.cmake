# The inputs every tool shares, from the host library: frame sizes, the frame
# blocks of a clip, choosing plug-ins, the music signal and the figures of a timing.
kivo_add_test(inputs_test "${CMAKE_CURRENT_LIST_DIR}/inputs_test.cpp")
