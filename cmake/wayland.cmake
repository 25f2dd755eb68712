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
# whoever links it. Not a layer of ours: generated C only, calling nothing.
function(zelk_wayland_protocols)
  set(core ${ZELK_WAYLAND_GEN}/wayland-protocol.c)
  add_custom_command(
    OUTPUT ${core}
    COMMAND ${WAYLAND_SCANNER} private-code ${WAYLAND_CORE_XML} ${core}
    DEPENDS ${WAYLAND_CORE_XML}
    COMMENT "wayland-scanner wayland")
  set(sources ${core})
  foreach(xml ${ARGN})
    get_filename_component(name ${xml} NAME_WE)
    set(header ${ZELK_WAYLAND_GEN}/${name}-client-protocol.h)
    set(code ${ZELK_WAYLAND_GEN}/${name}-protocol.c)
    add_custom_command(
      OUTPUT ${header} ${code}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
      DEPENDS ${xml}
      COMMENT "wayland-scanner ${name}")
    list(APPEND sources ${header} ${code})
  endforeach()
  add_library(wayland_protocols STATIC ${sources})
  target_include_directories(wayland_protocols PUBLIC ${ZELK_WAYLAND_GEN})
  set_target_properties(wayland_protocols PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(wayland_protocols PRIVATE -w)  # generated
endfunction()
