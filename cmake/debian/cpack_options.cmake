# Read by cpack as it runs. A Debian package takes its one-line summary from
# the first line of its component's description; the pack's summary, if set,
# would be put before it in every package.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
