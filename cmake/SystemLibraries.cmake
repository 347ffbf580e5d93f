# System libraries in two forms: shared for the normal build and the Debian package, static for the
# portable release, whose executables set the target property QM_STATIC_DEPS. A library links its
# system dependency with qm_link_system_library(); the choice is made for each executable that
# finally links it, so one set of compiled objects serves both.

# qm_link_system_library(TARGET SCOPE SHARED_ITEM STATIC_TARGET)
function(qm_link_system_library target scope shared static)
  target_link_libraries(${target} ${scope} "$<IF:$<BOOL:$<TARGET_PROPERTY:QM_STATIC_DEPS>>,${static},${shared}>")
endfunction()

# qm_portable_executable(NAME): NAME_portable, the same sources and libraries as NAME, linked with
# the static forms of the system libraries and of libstdc++, into ${CMAKE_BINARY_DIR}/portable.
# Call it next to add_executable(NAME): imported targets are seen only in their own folder.
function(qm_portable_executable name)
  get_target_property(dir ${name} SOURCE_DIR)
  get_target_property(sources ${name} SOURCES)
  set(absolute "")
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
    list(APPEND absolute ${source})
  endforeach()
  add_executable(${name}_portable EXCLUDE_FROM_ALL ${absolute})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
    get_target_property(value ${name} ${property})
    if(value)
      set_property(TARGET ${name}_portable PROPERTY ${property} "${value}")
    endif()
  endforeach()
  set_target_properties(${name}_portable PROPERTIES QM_STATIC_DEPS ON OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/portable)
  # libgcc_s stays shared: every glibc system has it, and its static form needs glibc 2.35.
  target_sources(${name}_portable PRIVATE ${PROJECT_SOURCE_DIR}/packaging/linux/arc4random.c)
  target_link_options(${name}_portable PRIVATE -static-libstdc++ -Wl,--as-needed)
endfunction()

# qm_static_library(NAME FILE... [LIBS item...]): an interface target over Debian's static archives
# (found by file name), plus the shared libraries they need from the system. QM_STATIC_MISSING
# collects what is not installed, so the portable build can say what to install.
set(QM_STATIC_MISSING "" CACHE INTERNAL "")
function(qm_static_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
  add_library(${name} INTERFACE)
  foreach(file ${arg_UNPARSED_ARGUMENTS})
    string(MAKE_C_IDENTIFIER "QM_STATIC_${file}" var)
    find_library(${var} NAMES ${file})
    if(${var})
      target_link_libraries(${name} INTERFACE ${${var}})
    else()
      set(QM_STATIC_MISSING "${QM_STATIC_MISSING};${file}" CACHE INTERNAL "")
    endif()
  endforeach()
  target_link_libraries(${name} INTERFACE ${arg_LIBS})
endfunction()

# Only the libraries' own dependencies on X11 client libraries, fontconfig and glibc stay shared.
qm_static_library(qm_static_zlib libz.a)
qm_static_library(qm_static_png libpng16.a LIBS qm_static_zlib m)
qm_static_library(qm_static_fltk libfltk.a
                  LIBS Xrender Xcursor Xfixes Xext Xft fontconfig Xinerama X11 pthread dl m)

# SDL2 comes from its source (packaging/linux/static-sdl2.sh), audio only, with its PulseAudio and
# ALSA backends loaded at run time: Debian's libSDL2.a would tie the programs to Wayland, DRM,
# PulseAudio and ALSA libraries. Built only when a portable program needs it.
set(QM_STATIC_SDL2 ${CMAKE_BINARY_DIR}/static-sdl2/lib/libSDL2.a)
add_custom_command(OUTPUT ${QM_STATIC_SDL2}
                   COMMAND ${PROJECT_SOURCE_DIR}/packaging/linux/static-sdl2.sh ${CMAKE_BINARY_DIR}/static-sdl2
                   COMMENT "Building SDL2's audio subsystem as a static library" VERBATIM)
add_custom_target(qm_static_sdl2_build DEPENDS ${QM_STATIC_SDL2})
add_library(qm_static_sdl2 INTERFACE)
target_link_libraries(qm_static_sdl2 INTERFACE ${QM_STATIC_SDL2} dl rt pthread m)
add_dependencies(qm_static_sdl2 qm_static_sdl2_build)
