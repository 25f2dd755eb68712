# The application bundle, ZELK.app, and the update package made of it.
#
# The bundle is assembled from the zelk executable on every platform, so that its layout is
# built and tested where we work (on Linux it carries the Linux program):
#
#   ZELK.app/Contents/Info.plist   main/Info.plist.in, from the project's version
#   ZELK.app/Contents/MacOS/ZELK   the zelk executable
#   ZELK.app/Contents/Frameworks/  on a Mac, the libraries that are neither part of macOS nor
#                                  linked from their archives
#
# There are no resources: the status images are compiled into the program. `package` zips the
# bundle with our packer (tools/package) into ZELK-<version>.zip, the file the panel serves,
# and writes its offer ({"version", "sha256", "size"}) beside it as ZELK-<version>.json.
#
# Run as a script on a Mac, cmake -DSTEP=<step> -DBUNDLE=<ZELK.app> -P bundle.cmake (the tools
# by their names unless -Dotool=, -Dinstall_name_tool=, -Dcodesign= give their paths):
#   frameworks  copies every library the executable loads from outside /usr/lib and /System,
#               and every one those load, into Contents/Frameworks; names each @rpath/<file>
#               where it is loaded and in itself, drops the copies' own run paths and signs
#               them (ad hoc);
#   check       fails when the executable or a library of the bundle loads one from anywhere
#               but /usr/lib, /System and the bundle's Frameworks, or looks for libraries
#               outside the bundle.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # a script starts without the project's policies
  foreach(tool otool install_name_tool codesign)
    if(NOT ${tool})
      set(${tool} ${tool})
    endif()
  endforeach()
  set(exe ${BUNDLE}/Contents/MacOS/ZELK)
  set(libDir ${BUNDLE}/Contents/Frameworks)

  function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(failed)
      string(REPLACE ";" " " line "${ARGN}")
      message(FATAL_ERROR "${line}: ${out}")
    endif()
  endfunction()

  # The first group of `pattern` in each of its matches in `text`.
  function(captures pattern text out)
    string(REGEX MATCHALL "${pattern}" found "${text}")
    set(values "")
    foreach(match IN LISTS found)
      string(REGEX REPLACE "${pattern}" "\\1" value "${match}")
      list(APPEND values ${value})
    endforeach()
    set(${out} ${values} PARENT_SCOPE)
  endfunction()

  # The libraries `file` loads, as its load commands name them, without its own name.
  function(loaded file out)
    execute_process(COMMAND ${otool} -L ${file} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
    execute_process(COMMAND ${otool} -D ${file} OUTPUT_VARIABLE ownText)
    if(failed)
      message(FATAL_ERROR "otool -L ${file} failed")
    endif()
    captures("\t([^\t\n]+) \\(compatibility version" "${text}" names)
    # otool -D prints the file's own install name, if it has one, on the line after the header.
    if(ownText MATCHES "\n([^\n]+)")
      list(REMOVE_ITEM names ${CMAKE_MATCH_1})
    endif()
    list(REMOVE_DUPLICATES names)
    set(${out} ${names} PARENT_SCOPE)
  endfunction()

  # The run paths (LC_RPATH) of `file`.
  function(runPaths file out)
    execute_process(COMMAND ${otool} -l ${file} OUTPUT_VARIABLE text)
    captures("cmd LC_RPATH\n[^\n]*\n *path ([^\n]+) \\(offset" "${text}" paths)
    set(${out} ${paths} PARENT_SCOPE)
  endfunction()

  function(isSystem name out)
    if(name MATCHES "^(/usr/lib/|/System/)")
      set(${out} TRUE PARENT_SCOPE)
    else()
      set(${out} FALSE PARENT_SCOPE)
    endif()
  endfunction()

  if(STEP STREQUAL "frameworks")
    file(MAKE_DIRECTORY ${libDir})
    get_filename_component(exeDir ${exe} DIRECTORY)
    set(from_ZELK ${exeDir})  # the folder each file was copied from, for names relative to it
    set(queue ${exe})
    while(queue)
      list(POP_FRONT queue file)
      get_filename_component(fileName ${file} NAME)
      set(origin ${from_${fileName}})
      loaded(${file} names)
      set(changes "")
      foreach(name IN LISTS names)
        isSystem(${name} system)
        if(system)
          continue()
        endif()
        get_filename_component(base ${name} NAME)
        if(NOT EXISTS ${libDir}/${base})
          if(name MATCHES "^@(rpath|loader_path)/(.+)$")
            set(source ${origin}/${CMAKE_MATCH_2})
          elseif(name MATCHES "^@executable_path/(.+)$")
            set(source ${exeDir}/${CMAKE_MATCH_1})
          else()
            set(source ${name})
          endif()
          if(NOT EXISTS ${source})
            message(FATAL_ERROR "${file} loads ${name}, which is not at ${source}")
          endif()
          file(REAL_PATH ${source} real)
          get_filename_component(from_${base} ${real} DIRECTORY)
          set(copy ${libDir}/${base})
          file(COPY_FILE ${real} ${copy})
          # Homebrew's libraries are read-only; the name changes below write into the copy.
          file(CHMOD ${copy} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
          # Its own run paths would find a library of the same name outside the bundle first.
          runPaths(${copy} own)
          set(drop "")
          foreach(p IN LISTS own)
            list(APPEND drop -delete_rpath ${p})
          endforeach()
          run(${install_name_tool} -id @rpath/${base} ${drop} ${copy})
          list(APPEND queue ${copy})
        endif()
        if(NOT name STREQUAL "@rpath/${base}")
          list(APPEND changes -change ${name} @rpath/${base})
        endif()
      endforeach()
      if(changes)
        run(${install_name_tool} ${changes} ${file})
      endif()
    endwhile()
    # A changed library's signature no longer holds; arm64 loads only signed code. The
    # executable is signed with the whole bundle afterwards.
    file(GLOB copies ${libDir}/*)
    foreach(copy IN LISTS copies)
      run(${codesign} --force --sign - ${copy})
    endforeach()
  elseif(STEP STREQUAL "check")
    file(GLOB copies ${libDir}/*)
    set(wrong "")
    foreach(file IN LISTS exe copies)
      loaded(${file} names)
      foreach(name IN LISTS names)
        isSystem(${name} system)
        if(system)
          continue()
        endif()
        if(name MATCHES "^@rpath/([^/]+)$" AND EXISTS ${libDir}/${CMAKE_MATCH_1})
          continue()
        endif()
        list(APPEND wrong "${file} loads ${name}")
      endforeach()
      runPaths(${file} paths)
      foreach(p IN LISTS paths)
        if(NOT (file STREQUAL exe AND p STREQUAL "@executable_path/../Frameworks"))
          list(APPEND wrong "${file} looks for libraries in ${p}")
        endif()
      endforeach()
    endforeach()
    if(wrong)
      list(JOIN wrong "\n  " text)
      message(FATAL_ERROR "the bundle would not run on another Mac:\n  ${text}")
    endif()
  else()
    message(FATAL_ERROR "bundle.cmake: unknown STEP '${STEP}'")
  endif()
  return()
endif()

# The bundle identifier: also the launch agent's label and the prefix of the notifications
# between copies (update/setup.cpp, update/instance.cpp).
set(ZELK_BUNDLE_ID zelkapp.mac)
set(ZELK_BUNDLE ${CMAKE_BINARY_DIR}/ZELK.app)
set(ZELK_BUNDLE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
configure_file(${CMAKE_SOURCE_DIR}/src/main/Info.plist.in ${CMAKE_CURRENT_BINARY_DIR}/Info.plist
               @ONLY)

if(APPLE)
  # The bundle carries every library that is not part of macOS. The small ones come from
  # Homebrew's archives where it ships them (Boost.URL, RE2, TurboJPEG and libjpeg are taken
  # for every platform in the top CMakeLists.txt); no system update reaches a library inside
  # the bundle, so OpenSSL and libzip come from theirs too, and a security fix ships with the
  # next package. What has no archive is copied into Contents/Frameworks.
  zelk_prefer_archive(LIBZIP zip)
  zelk_prefer_imported_archive(OpenSSL::Crypto)
  zelk_prefer_imported_archive(OpenSSL::SSL)
  # The executable looks for the copied libraries in the bundle only, from the build on.
  set_target_properties(zelk PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                        INSTALL_RPATH "@executable_path/../Frameworks")
  target_link_options(zelk PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wl,-dead_strip>)
  find_program(ZELK_CODESIGN codesign REQUIRED)
  set(ZELK_BUNDLE_TOOLS -Dotool=${CMAKE_OTOOL} -Dinstall_name_tool=${CMAKE_INSTALL_NAME_TOOL}
      -Dcodesign=${ZELK_CODESIGN} -DBUNDLE=${ZELK_BUNDLE})
  set(ZELK_BUNDLE_MAC_STEPS
    COMMAND ${CMAKE_COMMAND} -DSTEP=frameworks ${ZELK_BUNDLE_TOOLS} -P ${ZELK_BUNDLE_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -DSTEP=check ${ZELK_BUNDLE_TOOLS} -P ${ZELK_BUNDLE_SCRIPT}
    # Ad hoc: an arm64 Mac runs only signed code, and the bundle's seal covers the executable
    # and Info.plist. The privacy permissions a person grants hold for this signature alone,
    # so each new build asks for them again until it is signed with a developer identity.
    COMMAND ${ZELK_CODESIGN} --force --sign - ${ZELK_BUNDLE})
endif()

# Made anew whenever the executable or Info.plist changes, so nothing stale stays inside.
add_custom_command(
  OUTPUT ${ZELK_BUNDLE}/Contents/MacOS/ZELK ${ZELK_BUNDLE}/Contents/Info.plist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELK_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELK_BUNDLE}/Contents/MacOS
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zelk> ${ZELK_BUNDLE}/Contents/MacOS/ZELK
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/Info.plist
          ${ZELK_BUNDLE}/Contents/Info.plist
  ${ZELK_BUNDLE_MAC_STEPS}
  DEPENDS zelk ${CMAKE_CURRENT_BINARY_DIR}/Info.plist ${ZELK_BUNDLE_SCRIPT}
  COMMENT "Assembling ZELK.app"
  VERBATIM)
add_custom_target(zelk_bundle ALL
  DEPENDS ${ZELK_BUNDLE}/Contents/MacOS/ZELK ${ZELK_BUNDLE}/Contents/Info.plist)

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/package ${CMAKE_BINARY_DIR}/tools/package)

# The update package of this build, made on request (ninja package).
set(ZELK_PACKAGE ${CMAKE_BINARY_DIR}/ZELK-${PROJECT_VERSION})
add_custom_target(package
  COMMAND packer ${ZELK_BUNDLE} ${ZELK_PACKAGE}.zip ${ZELK_PACKAGE}.json
  COMMENT "Packing ZELK-${PROJECT_VERSION}.zip"
  VERBATIM)
add_dependencies(package zelk_bundle)
