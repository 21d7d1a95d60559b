# The plug-ins built against musl, whose single-precision maths is the
# browser build's. C is compiled and everything linked by Debian's musl-gcc;
# C++ by g++ with musl's C headers in place of glibc's. The plug-ins use the
# C++ library's headers only (no exceptions, no RTTI, no runtime), so its
# glibc configuration needs just its glibc version test answered.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -print-file-name=include OUTPUT_VARIABLE gxx_builtin OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -dumpmachine OUTPUT_VARIABLE gxx_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc -isystem /usr/include/c++/${gxx_version} -isystem /usr/include/${gxx_machine}/c++/${gxx_version} \
-isystem ${gxx_builtin} -isystem /usr/include/x86_64-linux-musl '-D__GLIBC_PREREQ(a,b)=0'")
