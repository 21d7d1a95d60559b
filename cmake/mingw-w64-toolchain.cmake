# 64-bit Windows with Debian's mingw-w64 (GCC, msvcrt). The compilers are the
# win32-threads flavour Debian selects by default; nothing here needs threads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIVO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIVO_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KIVO_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${KIVO_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KIVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise answer with the build machine's Linux libraries
# (GStreamer, libobs, ...); pointed at the cross root, it finds none of them.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${KIVO_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "/usr/${KIVO_MINGW_TRIPLET}")
