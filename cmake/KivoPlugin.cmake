# kivo_add_plugin(<name> <sources>...)
#
# The one way a plug-in is built: lib<name>.so in the build's plug-in folder,
# exporting the five entry points and nothing else, with no C++ runtime and no
# library beyond libc and libm at run time. For Windows (the `windows` preset,
# mingw-w64) the same call gives <name>.dll, stripped, importing from KERNEL32
# and msvcrt only.
#
# Under emscripten (the `web` preset) the same call gives two WebAssembly
# modules instead, <name>.wasm on WebAssembly SIMD and <name>.plain.wasm for
# browsers without it; with KIVO_MUSL_REFERENCE (the `musl` preset) it gives
# reference_<name>, the plug-in linked statically with musl into the
# same-maths native reference (web/reference).
set(KIVO_PLUGIN_EXPORTS_MAP "${CMAKE_CURRENT_LIST_DIR}/plugin_exports.map")

function(kivo_add_plugin name)
  if(EMSCRIPTEN)
    kivo_web_plugin(${name} ${ARGN})
  elseif(KIVO_MUSL_REFERENCE)
    kivo_reference_plugin(${name} ${ARGN})
  else()
    kivo_plugin_library(${name} ${ARGN})
    # A DLL is a runtime output; its import library stays out of the plug-in folder.
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${KIVO_PLUGIN_OUTPUT_DIR}"
                                             RUNTIME_OUTPUT_DIRECTORY "${KIVO_PLUGIN_OUTPUT_DIR}"
                                             ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/import_libraries")
  endif()
  set_property(GLOBAL APPEND PROPERTY KIVO_PLUGINS ${name})
endfunction()

# What every build of a plug-in's code shares, whatever it is linked into.
function(kivo_plugin_rules target)
  target_link_libraries(${target} PRIVATE kivo_plugin_drawing)
  target_compile_definitions(${target} PRIVATE KIVO_VIZ_BUILDING_PLUGIN)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -fno-math-errno)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Linking as C keeps libstdc++ and libgcc_s out of the needed libraries.
    LINKER_LANGUAGE C)
endfunction()

# kivo_plugin_library(<target> <sources>...): the library itself, rules and
# link options, without the registration as one of the pack (the tests also
# build copies of the plug-ins with other settings).
function(kivo_plugin_library name)
  add_library(${name} SHARED ${ARGN})
  kivo_plugin_rules(${name})
  if(WIN32)
    # The header's dllexport picks the exports, which the PE linker takes in
    # place of an export map. libgcc linked in (the line walk's 128-bit
    # division needs it) instead of its DLL; the name without "lib", as Windows
    # hosts expect; stripped, as nothing debugs a shipped DLL.
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_link_options(${name} PRIVATE -static-libgcc -s)
  else()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS "${KIVO_PLUGIN_EXPORTS_MAP}")
    target_link_options(${name} PRIVATE
      "LINKER:--version-script=${KIVO_PLUGIN_EXPORTS_MAP}"
      "LINKER:--as-needed"
      "LINKER:-z,now")
    target_link_libraries(${name} PRIVATE m)
  endif()
endfunction()

# CMake gives a C-linked library with C++ sources the C++ compiler's own
# libraries (-lstdc++ -lgcc_s ...). The ELF linker drops them as unneeded; the
# PE linker keeps them, and glow_line and halo_trace would then import from
# libgcc_s_seh-1.dll. The plug-ins use no C++ runtime, and every C++ program
# of a Windows build links through g++, which adds its libraries itself.
if(WIN32)
  set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")
  set(CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "")
endif()

# A standalone module (no JavaScript glue, no file system) exporting the five
# entry points, with malloc and free for the page's sample and frame memory.
# Its one import is the toolchain's notice that memory grew. The linker adds
# exports of its own (stack helpers, errno, the function table); binaryen's
# dead-code pass, which emscripten depends on, takes them out again, leaving
# the memory and the reactor's _initialize (the constructors) beside ours.
set(KIVO_WEB_EXPORTS
  _kivo_viz_get_info _kivo_viz_init _kivo_viz_resize _kivo_viz_render _kivo_viz_shutdown _malloc _free)
set(KIVO_WEB_OUTPUT_DIR "${CMAKE_BINARY_DIR}/wasm")
if(EMSCRIPTEN)
  find_program(KIVO_WASM_METADCE wasm-metadce REQUIRED)
  set(KIVO_WEB_EXPORT_GRAPH "${CMAKE_BINARY_DIR}/web_exports.json")
  set(graph "")
  foreach(export IN ITEMS memory _initialize ${KIVO_WEB_EXPORTS})
    string(REGEX REPLACE "^_([^_i])" "\\1" export "${export}")
    string(APPEND graph "{\"name\": \"${export}\", \"export\": \"${export}\", \"root\": true},\n")
  endforeach()
  string(REGEX REPLACE ",\n$" "\n" graph "${graph}")
  file(WRITE "${KIVO_WEB_EXPORT_GRAPH}" "[\n${graph}]\n")
endif()

function(kivo_web_plugin name)
  list(JOIN KIVO_WEB_EXPORTS "," exports)
  foreach(flavour IN ITEMS simd plain)
    set(target ${name})
    set(suffix ".wasm")
    if(flavour STREQUAL "plain")
      set(target ${name}_plain)
      set(suffix ".plain.wasm")
    endif()
    add_executable(${target} ${ARGN})
    kivo_plugin_rules(${target})
    # SIMD: emscripten's SSE2 headers carry the SSE2 paths onto WebAssembly
    # SIMD. Plain: the portable lane path, which the compiler takes apart lane
    # by lane.
    if(flavour STREQUAL "simd")
      target_compile_options(${target} PRIVATE -msimd128 -msse2)
      target_link_options(${target} PRIVATE -msimd128)
    endif()
    target_link_options(${target} PRIVATE
      --no-entry -sSTANDALONE_WASM -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0
      "-sEXPORTED_FUNCTIONS=${exports}")
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX ${suffix}
                                               RUNTIME_OUTPUT_DIRECTORY "${KIVO_WEB_OUTPUT_DIR}")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${KIVO_WASM_METADCE}" --quiet --all-features --graph-file "${KIVO_WEB_EXPORT_GRAPH}"
              "$<TARGET_FILE:${target}>" -o "$<TARGET_FILE:${target}>"
      VERBATIM)
  endforeach()
endfunction()

# kivo_write_pack_list(): pack.json beside what the web and musl builds made,
# the plug-ins built in the order of KIVO_PACK with each one's files, for the
# page, its build scripts and its tests to read instead of a list of their own:
#   {"plugins": [{"name": "halo_trace", "simd": "halo_trace.wasm", "plain": "halo_trace.plain.wasm"}, ...]}
#   {"plugins": [{"name": "halo_trace", "reference": "reference_halo_trace"}, ...]}
function(kivo_write_pack_list)
  get_property(plugins GLOBAL PROPERTY KIVO_PLUGINS)
  set(entries "")
  foreach(name IN LISTS plugins)
    if(EMSCRIPTEN)
      list(APPEND entries "  {\"name\": \"${name}\", \"simd\": \"$<TARGET_FILE_NAME:${name}>\", \"plain\": \"$<TARGET_FILE_NAME:${name}_plain>\"}")
    else()
      list(APPEND entries "  {\"name\": \"${name}\", \"reference\": \"$<TARGET_FILE_NAME:reference_${name}>\"}")
    endif()
  endforeach()
  list(JOIN entries ",\n" entries)
  if(EMSCRIPTEN)
    set(folder "${KIVO_WEB_OUTPUT_DIR}")
  else()
    set(folder "${CMAKE_BINARY_DIR}/reference")
  endif()
  file(GENERATE OUTPUT "${folder}/pack.json" CONTENT "{\"plugins\": [\n${entries}\n]}\n")
endfunction()

# The plug-in's own code compiled against musl's C headers (and the compiler's
# header-only C++ library), linked with the reference program by musl-gcc.
function(kivo_reference_plugin name)
  add_executable(reference_${name} ${ARGN} "${PROJECT_SOURCE_DIR}/web/reference/reference_frames.c")
  kivo_plugin_rules(reference_${name})
  target_link_options(reference_${name} PRIVATE -static)
  target_link_libraries(reference_${name} PRIVATE m)
  set_target_properties(reference_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/reference")
endfunction()
