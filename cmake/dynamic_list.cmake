# Writes the linker's dynamic list of a program that loads a module: every dynamic symbol the
# module names, both what it takes from the program and the shared definitions (template and
# inline code, their statics) for which the program's copy must stand, so that the program
# exports those alone instead of all its symbols. The list changes (and the program relinks)
# only when that set does.
#   cmake -DNM=<nm> -DMODULE=<module.so> -DOUTPUT=<list> -P dynamic_list.cmake
execute_process(COMMAND ${NM} -D --format=just-symbols ${MODULE} OUTPUT_VARIABLE names RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not list the symbols of ${MODULE}")
endif()
string(REGEX REPLACE "@[^\n]*" "" names "${names}")    # version tags (name@GLIBC_2.2.5)
string(STRIP "${names}" names)
string(REPLACE "\n" "\";\n  \"" body "${names}")
file(WRITE ${OUTPUT}.new "{\n  \"${body}\";\n};\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
