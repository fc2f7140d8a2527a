# probe_compile(RESULT OUTPUT INCLUDES SOURCE): compiles SOURCE (syntax
# only) with ${CXX} ${STD} against INCLUDES (dir|dir...); RESULT is the
# compiler's status, OUTPUT what it said.
function(probe_compile result_var output_var includes source)
  set(flags)
  string(REPLACE "|" ";" dirs "${includes}")
  foreach(dir IN LISTS dirs)
    if(dir)
      list(APPEND flags "-I${dir}")
    endif()
  endforeach()
  execute_process(COMMAND ${CXX} ${STD} -fsyntax-only ${flags} ${source}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()
