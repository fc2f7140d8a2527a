# Writes the executable's dynamic list for the front-end modules: every
# symbol of namespace pc that the modules' code (the archives in INPUTS)
# calls and leaves to the executable.  Only those are exported, so a start
# looks up no more symbols than before.  Rewritten only when its text
# changes.
#   -DNM=... -DOUT=... -DINPUTS=a.a;b.a
set(symbols)
foreach(input IN LISTS INPUTS)
  execute_process(COMMAND "${NM}" -u --format=just-symbols "${input}"
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${input}")
  endif()
  string(REGEX MATCHALL "_Z(T[IVS])?NK?2pc[^\n]*" found "${out}")
  list(APPEND symbols ${found})
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
set(text "{\n")
foreach(s IN LISTS symbols)
  string(APPEND text "  ${s};\n")
endforeach()
string(APPEND text "};\n")
include("${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake")
write_if_changed("${OUT}" "${text}")
