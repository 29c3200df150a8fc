# Turns files into constant bytes of the program: a C++ source defining `EmbeddedFile SYMBOL[]` (app/ui/
# embedded_file.h) with one entry per file named in LIST, in its order. Run as a build step:
#   cmake -DLIST=<file of names> -DDIR=<folder of the files> -DSYMBOL=<array name> -DOUTPUT=<source> -P embed_files.cmake
file(STRINGS "${LIST}" names)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One line per 32 bytes keeps the generated source readable in a diff tool.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const uint8_t kFile${index}[] = {\n    ${bytes}\n};\n")
  string(APPEND entries "    {\"${name}\", kFile${index}, sizeof kFile${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${LIST} by resources/embed_files.cmake; do not edit.
#include \"app/ui/embedded_file.h\"

namespace {
${arrays}}  // namespace

extern const EmbeddedFile ${SYMBOL}[] = {
${entries}};
extern const size_t ${SYMBOL}Count = ${index};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
