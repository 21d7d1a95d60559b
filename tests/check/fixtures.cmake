# The plug-ins broken on purpose that kviz check must catch, one rule each:
# built as shared objects for the Linux tests, as DLLs by the Windows build.
set(KIVO_CHECK_FIXTURES writes_past_buffer leaves_pixels_unwritten exports_too_little hangs_on_nan stays_loaded
    crashes_at_one_length hangs_at_one_length keeps_state_across_init nondeterministic_off_path allocates_in_render)
