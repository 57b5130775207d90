# Runs one fuzz harness of the suite: writes its seed corpus afresh with SEED into CORPUS, then replays
# it and mutates it for SECONDS with FUZZ (see tests/support/fuzz_driver.cpp). Fails when either fails.
file(REMOVE_RECURSE ${CORPUS})
file(MAKE_DIRECTORY ${CORPUS})
if(SEED)
  execute_process(COMMAND ${SEED} ${CORPUS} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the seed writer failed (${rc})")
  endif()
endif()
execute_process(COMMAND ${FUZZ} ${CORPUS} ${SECONDS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the harness failed (${rc}); an input that ended it is kept in ${CORPUS}")
endif()
