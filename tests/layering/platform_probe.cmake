# One platform library's include path against the headers of the layers
# above or beside it (cmake -P):
#   -DCXX=compiler -DSTD=flag -DINCLUDES=dir|dir... -DPLATFORM_INCLUDES=dir|dir...
#   -DHEADERS=pc/a.h|pc/b.h... -DWORK=scratch folder -DNAME=the library
# Each header must compile against the whole platform's include path, and
# must be out of reach of the library's own: a source of that library that
# includes it does not compile.
string(REPLACE "|" ";" headers "${HEADERS}")
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/probe_compile.cmake)

foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER ${header} id)
  set(source ${WORK}/${NAME}_${id}.cpp)
  file(WRITE ${source} "// A source of ${NAME} that reaches for ${header}.\n#include \"${header}\"\n")
  probe_compile(result out "${PLATFORM_INCLUDES}" ${source})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${header} does not compile against the platform's own include path:\n${out}")
  endif()
  probe_compile(result out "${INCLUDES}" ${source})
  if(result EQUAL 0)
    message(FATAL_ERROR "${NAME}: a source including ${header} compiles: its include path reaches a layer it may not")
  endif()
  string(REPLACE "." "\\." pattern ${header})
  if(NOT out MATCHES "${pattern}: No such file|'${pattern}' file not found")
    message(FATAL_ERROR "${NAME}: the probe including ${header} failed for another reason:\n${out}")
  endif()
  message(STATUS "${NAME}: ${header} is out of reach")
endforeach()
