# cmake -DPREFIX=... -DFILES="a;b" -P expect_installed.cmake
# Each file, relative to the prefix, is in the install.
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
