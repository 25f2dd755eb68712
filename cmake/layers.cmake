# The layers' arrows, checked at configure time: every `#include "<folder>/..."` in a layer's
# files (sub-folders too) must name its own folder or a layer its library links (directly or
# further down). An include that runs upward then stops the configure with the file and the
# folder named, also where a header-only use would link. The tests of a layer, tests/<layer>/,
# are held to the same arrows.

# The zelk_* libraries `target` links, directly or through others; one linked only on some
# platforms ("$<$<PLATFORM_ID:Darwin>:zelk_ui>") is an arrow all the same.
function(zelk_layers_below target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    get_target_property(deps ${t} LINK_LIBRARIES)
    foreach(d IN LISTS deps)
      string(REGEX REPLACE "^\\$<\\$<[^>]*>:(.*)>$" "\\1" d "${d}")
      if(d MATCHES "^zelk_" AND NOT d IN_LIST seen)
        list(APPEND seen ${d})
        list(APPEND queue ${d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Checks the files under `dir` against the library `target`; `own` is the folder name that
# `dir` is included by. With LAYERS_ONLY, only includes of a layer's folder count (a test may
# include the test support's folders, which are no layers).
function(zelk_check_includes target dir own)
  cmake_parse_arguments(C "LAYERS_ONLY" "" "" ${ARGN})
  zelk_layers_below(${target} below)
  file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.cpp)
  list(FILTER files EXCLUDE REGEX "/node_modules/")
  foreach(f IN LISTS files)
    file(STRINGS ${f} lines REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
      # The development panel is a test tool, which any layer's tests may drive.
      if(C_LAYERS_ONLY AND (NOT TARGET zelk_${folder} OR folder STREQUAL "devpanel"))
        continue()
      endif()
      # A folder of the layer's own (the dev panel's server/, say) is the layer itself.
      if(IS_DIRECTORY ${dir}/${folder} AND NOT C_LAYERS_ONLY)
        continue()
      endif()
      if(NOT folder STREQUAL own AND NOT zelk_${folder} IN_LIST below)
        message(SEND_ERROR "${f}: includes ${folder}/, which ${target} does not link")
      endif()
    endforeach()
  endforeach()
endfunction()

file(GLOB zelk_layer_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/*)
foreach(dir IN LISTS zelk_layer_dirs)
  get_filename_component(layer ${dir} NAME)
  if(IS_DIRECTORY ${dir} AND TARGET zelk_${layer})
    zelk_check_includes(zelk_${layer} ${dir} ${layer})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/${layer})
      zelk_check_includes(zelk_${layer} ${CMAKE_SOURCE_DIR}/tests/${layer} ${layer} LAYERS_ONLY)
    endif()
  endif()
endforeach()
zelk_check_includes(zelk_devpanel ${CMAKE_SOURCE_DIR}/tools/devpanel devpanel)

# Inside the development panel: the console and MCP build on the records and the operator's
# interface at the top and never on the server, which routes to them; the top knows none of
# the three but where the panel puts them together (panel.cpp).
function(zelk_check_devpanel_parts)
  set(root ${CMAKE_SOURCE_DIR}/tools/devpanel)
  file(GLOB_RECURSE files ${root}/*.h ${root}/*.cpp)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${root} ${f})
    string(REGEX MATCH "^[a-z_]+/" part "${rel}")
    if(part STREQUAL "console/" OR part STREQUAL "mcp/")
      set(banned "server")
    elseif(part STREQUAL "" AND NOT rel STREQUAL "panel.cpp" AND NOT rel STREQUAL "main.cpp")
      set(banned "server|console|mcp")
    else()
      continue()
    endif()
    file(STRINGS ${f} lines REGEX "^#include \"(${banned})/")
    foreach(line IN LISTS lines)
      message(SEND_ERROR "${f}: ${line}: runs against the dev panel's parts (cmake/layers.cmake)")
    endforeach()
  endforeach()
endfunction()
zelk_check_devpanel_parts()
zelk_check_includes(zelk_devpanel ${CMAKE_SOURCE_DIR}/tests/devpanel devpanel LAYERS_ONLY)
zelk_check_includes(zelk_packer ${CMAKE_SOURCE_DIR}/tools/package package)
zelk_check_includes(zelk_packer ${CMAKE_SOURCE_DIR}/tests/package package LAYERS_ONLY)
