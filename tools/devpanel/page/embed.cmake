# Splices the page's style and script into its document and writes them as C++ strings, so
# the page is compiled into the panel: cmake -DSRC=<this folder> -DOUT=<file.cpp> -P embed.cmake
file(READ ${SRC}/console.html html)
file(READ ${SRC}/console.css css)
file(READ ${SRC}/console.js js)
foreach(part css js)
  if("${${part}}" MATCHES "\\)zelkpage\"|</script|</style")
    message(FATAL_ERROR "console.${part} holds a text that would end its string or element")
  endif()
endforeach()
string(REPLACE "/*@CSS@*/" "${css}" html "${html}")
string(REPLACE "/*@JS@*/" "${js}" html "${html}")
file(WRITE ${OUT}.tmp
  "// Made at build time by tools/devpanel/page/embed.cmake from the files beside it.\n"
  "#include \"devpanel_page.h\"\n\nnamespace devpanel {\n\n"
  "const char kPageHtml[] = R\"zelkpage(${html})zelkpage\";\n"
  "const char kPageScript[] = R\"zelkpage(${js})zelkpage\";\n\n"
  "}  // namespace devpanel\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
