# Builds SOURCE the way a user of the library would: the public headers in
# INCLUDE, the shared object from LIBDIR found at run time through an rpath.
# Runs the program (through EMULATOR on a cross build) and compares what it
# prints with EXPECT.
execute_process(COMMAND ${CC} ${FLAGS} -I${INCLUDE} ${SOURCE} -L${LIBDIR} -llurnn
                        -Wl,-rpath,${LIBDIR} -o ${PROG}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${SOURCE} failed (${rc}):\n${out}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROG}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROG} failed (${rc}):\n${out}${err}")
endif()
if(NOT out STREQUAL "${EXPECT}\n")
  message(FATAL_ERROR "${PROG} printed\n${out}instead of\n${EXPECT}")
endif()
