# Compiles the two probe sources against one include path (cmake -P):
#   -DCXX=compiler -DSTD=flag -DINCLUDES=dir|dir... -DPLATFORM_INCLUDES=dir|dir...
#   -DSOURCE_DIR=tests/layering -DNAME=the library whose include path it is
# The program-interface probe must compile; the probe that includes
# pc/machine.h must fail on exactly that header, and must compile against
# the platform's own include path (so its failure is the path's doing).
include(${CMAKE_CURRENT_LIST_DIR}/probe_compile.cmake)

probe_compile(result out "${INCLUDES}" ${SOURCE_DIR}/program_uses_api.cpp)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NAME}: a source including pc/api.h does not compile:\n${out}")
endif()

probe_compile(result out "${PLATFORM_INCLUDES}" ${SOURCE_DIR}/program_uses_machine.cpp)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the probe including pc/machine.h does not compile against the platform itself:\n${out}")
endif()

probe_compile(result out "${INCLUDES}" ${SOURCE_DIR}/program_uses_machine.cpp)
if(result EQUAL 0)
  message(FATAL_ERROR "${NAME}: a source including pc/machine.h compiles: its include path reaches past the program interface")
endif()
if(NOT out MATCHES "pc/machine\\.h: No such file|'pc/machine\\.h' file not found")
  message(FATAL_ERROR "${NAME}: the probe including pc/machine.h failed for another reason:\n${out}")
endif()
message(STATUS "${NAME}: pc/api.h compiles, pc/machine.h is out of reach")
