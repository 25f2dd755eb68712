# Wayland protocols: wayland-scanner turns each protocol's XML into a client header and its
# interfaces' tables (C), generated into the build tree. The core protocol (wayland.xml) is
# generated too, so that the program carries its own wl_*_interface tables and never links
# libwayland-client: the backend loads it at its first use (src/desktop/wl_wayland.h).
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
find_file(WAYLAND_CORE_XML wayland.xml PATHS /usr/share/wayland REQUIRED NO_DEFAULT_PATH)
find_path(WAYLAND_PROTOCOLS_DIR stable/xdg-shell/xdg-shell.xml
          PATHS /usr/share/wayland-protocols REQUIRED NO_DEFAULT_PATH)
set(ZELK_WAYLAND_GEN ${CMAKE_BINARY_DIR}/gen/wayland)
file(MAKE_DIRECTORY ${ZELK_WAYLAND_GEN})

# The library `wayland_protocols`: the interfaces' tables of the core protocol and of each
# protocol file given, with the client headers ("<name>-client-protocol.h") of the latter for
# whoever links it. Not a layer of ours: generated C only, calling nothing. Generated when the
# tree is configured (again when a protocol file changes), so that a configured tree is enough
# for the tools that parse the sources without building them (scripts/thread-safety).
function(zelk_wayland_scan mode xml out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${xml})
  if(EXISTS ${out} AND ${out} IS_NEWER_THAN ${xml})
    return()
  endif()
  execute_process(COMMAND ${WAYLAND_SCANNER} ${mode} ${xml} ${out} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "wayland-scanner ${mode} ${xml} failed")
  endif()
endfunction()

function(zelk_wayland_protocols)
  set(core ${ZELK_WAYLAND_GEN}/wayland-protocol.c)
  zelk_wayland_scan(private-code ${WAYLAND_CORE_XML} ${core})
  set(sources ${core})
  foreach(xml ${ARGN})
    get_filename_component(name ${xml} NAME_WE)
    set(header ${ZELK_WAYLAND_GEN}/${name}-client-protocol.h)
    set(code ${ZELK_WAYLAND_GEN}/${name}-protocol.c)
    zelk_wayland_scan(client-header ${xml} ${header})
    zelk_wayland_scan(private-code ${xml} ${code})
    list(APPEND sources ${header} ${code})
  endforeach()
  add_library(wayland_protocols STATIC ${sources})
  target_include_directories(wayland_protocols PUBLIC ${ZELK_WAYLAND_GEN})
  set_target_properties(wayland_protocols PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(wayland_protocols PRIVATE -w)  # generated
endfunction()
