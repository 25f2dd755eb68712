# zelk_prefer_archive(PREFIX name): points the imported target PkgConfig::<PREFIX> of
# pkg_check_modules at lib<name>.a when the library's folder has one (not on macOS), keeping
# its include folders, flags and the libraries it needs.
function(zelk_prefer_archive prefix name)
  if(APPLE)
    return()
  endif()
  find_library(ZELK_${prefix}_ARCHIVE NAMES lib${name}.a HINTS ${${prefix}_LIBRARY_DIRS}
               NO_CACHE)
  if(NOT ZELK_${prefix}_ARCHIVE)
    return()
  endif()
  set(others ${${prefix}_STATIC_LIBRARIES})
  list(REMOVE_ITEM others ${name})
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES
               ${ZELK_${prefix}_ARCHIVE} ${others})
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_DIRECTORIES "")
endfunction()
