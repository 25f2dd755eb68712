# zelk_prefer_archive(PREFIX name): points the imported target PkgConfig::<PREFIX> of
# pkg_check_modules at lib<name>.a when the library's folder has one, keeping its include
# folders, flags, the libraries it needs and the folders they are in (Homebrew's prefix on a
# Mac; the system's own folders are left off the link line).
function(zelk_prefer_archive prefix name)
  find_library(ZELK_${prefix}_ARCHIVE NAMES lib${name}.a HINTS ${${prefix}_LIBRARY_DIRS}
               NO_CACHE)
  if(NOT ZELK_${prefix}_ARCHIVE)
    return()
  endif()
  set(others ${${prefix}_STATIC_LIBRARIES})
  list(REMOVE_ITEM others ${name})
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES
               ${ZELK_${prefix}_ARCHIVE} ${others})
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_DIRECTORIES
               ${${prefix}_STATIC_LIBRARY_DIRS})
endfunction()

# zelk_prefer_imported_archive(target): points the imported library `target` of a find module
# (OpenSSL::Crypto, say) at the archive beside its shared library, libcrypto.a beside
# libcrypto.dylib, when there is one.
function(zelk_prefer_imported_archive target)
  get_target_property(shared ${target} IMPORTED_LOCATION)
  if(NOT shared)
    return()
  endif()
  string(REGEX REPLACE "\\.(dylib|so)$" ".a" archive ${shared})
  if(NOT archive STREQUAL shared AND EXISTS ${archive})
    set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION ${archive})
  endif()
endfunction()
