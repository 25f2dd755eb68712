# Files compiled into the program, made one way.
#
#   zelk_embed(<target> <out.inc> <TEXT|BYTES> <name> <file> [<TEXT|BYTES> <name> <file>]...)
#
# writes <out.inc>, each file as a constant <name>: TEXT as `constexpr char name[]`, a raw
# string literal of the file's text; BYTES as `constexpr unsigned char name[]`, the file's
# bytes. The target's units include <out.inc>. It is written at configure time, so that a tree
# only configured has it (the lock checker and the Mac's syntax check parse the units then),
# and made again at build time whenever one of the files changes. A text that holds the
# literal's closing delimiter stops the configure and the build.
#
# Run as a script (cmake -DOUT=... -DITEMS=kind|name|file|... -P embed.cmake) it writes the
# file; that is what the build step does.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" items "${ITEMS}")
  set(content "// Made at build time by cmake/embed.cmake.\n")
  while(items)
    list(POP_FRONT items kind name file)
    if(kind STREQUAL "TEXT")
      file(READ ${file} text)
      if(text MATCHES "\\)zelkembed\"")
        message(FATAL_ERROR "${file} holds the text that would end its string")
      endif()
      string(APPEND content "constexpr char ${name}[] = R\"zelkembed(${text})zelkembed\";\n")
    else()
      file(READ ${file} hex HEX)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      string(APPEND content "constexpr unsigned char ${name}[] = {${bytes}};\n")
    endif()
  endwhile()
  file(WRITE ${OUT}.tmp "${content}")
  file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.tmp)
  return()
endif()

set(ZELK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(zelk_embed target out)
  set(items "")
  set(files "")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args kind name file)
    if(NOT kind MATCHES "^(TEXT|BYTES)$" OR NOT file)
      message(FATAL_ERROR "zelk_embed(${target}): want TEXT|BYTES <name> <file>, got ${kind}")
    endif()
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND items ${kind} ${name} ${file})
    list(APPEND files ${file})
  endwhile()
  string(REPLACE ";" "|" items "${items}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DITEMS=${items} -P ${ZELK_EMBED_SCRIPT}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zelk_embed(${target}): ${out} could not be written")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DITEMS=${items} -P ${ZELK_EMBED_SCRIPT}
    DEPENDS ${files} ${ZELK_EMBED_SCRIPT}
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
